"""Config.load and Config.resolve: the search path, layering, checks and
drop-in directories, as far as the backends, providers and tier order show
them. Every test runs in the isolated home of the `isolated` fixture."""
import os
import pathlib
import subprocess
import sys

import pytest

from vorn_agent._vorn_agent import core

Tier = core.Tier
ALL = [Tier.Fast, Tier.Standard, Tier.Complex, Tier.Review]
LOOPBACK = "http://127.0.0.1:11434"
DASH = "\u2014"


def names(config):
    return [backend.name for backend in config.backends]


def backend(name, endpoint="http://h:1", extra=""):
    return f'[[backends]]\nname = "{name}"\nendpoint = "{endpoint}"\n{extra}'


def load_error(path):
    with pytest.raises(core.VornError) as raised:
        core.Config.load(path)
    return str(raised.value)


def resolve_error():
    with pytest.raises(core.VornError) as raised:
        core.Config.resolve()
    return str(raised.value)


def test_load_reports_reader_and_io_errors(isolated):
    path = isolated.write("c.toml", '[[backends]]\nname = "a"\nslots = 0\n')
    assert load_error(str(path)) == (
        "config error: TOML parse error at line 3, column 9\n  |\n3 | slots = 0\n  |         ^\n"
        "invalid value: integer `0`, expected a nonzero usize\n")
    assert load_error("missing.toml") == "io error: No such file or directory (os error 2)"
    assert load_error(isolated.work) == "io error: Is a directory (os error 21)"
    assert load_error(f"{path}\0.bak") == "io error: file name contained an unexpected NUL byte"
    isolated.write("latin1.toml", "").write_bytes(b'name = "\xe9"\n')
    assert load_error("latin1.toml") == "io error: stream did not contain valid UTF-8"
    with pytest.raises(TypeError, match="'path'"):
        core.Config.load(b"c.toml")


def test_load_reads_one_file_only(isolated, monkeypatch):
    isolated.write(isolated.user / "config.toml", backend("user"))
    isolated.write(isolated.user / "backends" / "gpu.toml", 'endpoint = "http://gpu:1"\n')
    path = isolated.write("c.toml", 'default_tier_order = ["REVIEW", "FAST"]\n')
    config = core.Config.load(path=pathlib.Path(path))
    assert config.backends == [] and config.default_tier_order == [Tier.Review, Tier.Fast]
    monkeypatch.setenv("VORN_CONFIG", str(path))
    assert names(core.Config.resolve()) == ["gpu"]


@pytest.mark.parametrize("providers, expected", [("", ["ollama"]), ('[[providers]]\nname = "p"\ncommand = "c"\n'
                                                                     'tiers = ["FAST"]\n', [])])
def test_default_backend_only_when_nothing_routes(isolated, monkeypatch, providers, expected):
    monkeypatch.setenv("VORN_CONFIG", str(isolated.write("c.toml", "backends = []\n" + providers)))
    assert names(core.Config.resolve()) == expected


def test_nothing_found_gives_the_default_configuration(isolated):
    [only] = core.Config.resolve().backends
    assert (only.name, only.endpoint, only.model, only.tiers) == ("ollama", LOOPBACK, "llama3.1:8b", ALL)


@pytest.mark.parametrize("vorn_config, expected", [
    (None, ["ollama"]),               # found by the search: machine-level keys are dropped
    ("missing.toml", ["ollama"]),
    ("./vorn.toml", ["x"]),           # named: read whole
    (".//vorn.toml", ["x"]),
    ("vorn.toml", ["x"]),             # named, though not spelled as the local file
    (".", ["ollama"]),                # a directory is passed over
])
def test_local_file(isolated, monkeypatch, vorn_config, expected):
    isolated.write("vorn.toml", 'default_tier_order = ["COMPLEX"]\n' + backend("x"))
    if vorn_config is not None:
        monkeypatch.setenv("VORN_CONFIG", vorn_config)
    config = core.Config.resolve()
    assert names(config) == expected and config.default_tier_order == [Tier.Complex]


@pytest.mark.parametrize("config_dir", ["", None])
def test_per_user_file(isolated, monkeypatch, config_dir):
    isolated.write(isolated.user / "config.toml", backend("user"))
    if config_dir is not None:
        monkeypatch.setenv("VORN_CONFIG_DIR", config_dir)
    assert names(core.Config.resolve()) == ["user"]
    monkeypatch.setenv("VORN_CONFIG_DIR", str(isolated.home / "elsewhere"))
    assert names(core.Config.resolve()) == ["ollama"]


def test_base_syntax_error(isolated, monkeypatch):
    monkeypatch.setenv("VORN_CONFIG", str(isolated.write("c.toml", "backends = [\n")))
    assert resolve_error().startswith("config error: TOML parse error at line ")


PROVIDER = '[[providers]]\nname = "{}"\ncommand = "c"\ntiers = []\n'


@pytest.mark.parametrize("text, message", [
    (backend("a") + "[[backends]]\nendpoint = \"e\"\n",
     f"backend #2 has no name {DASH} every [[backends]] entry needs a unique `name` (selection, overrides, and card "
     "bindings are name-based)"),
    (backend("a") + backend("b") + backend("a") + "[[backends]]\n",
     f"two backends share the name `a` {DASH} backend selection is name-based everywhere (default_backend, "
     "$VORN_PROVIDER, --backend-*, card bindings), so a duplicate can activate the wrong card; rename one"),
    (backend("a", extra='model_path = "/m.gguf"\n'),
     f"backend `a` declares BOTH an endpoint and a model_path {DASH} a backend has ONE destination; remove one"),
    (backend("a", extra='model_path = "/m.gguf"\n') + "[[backends]]\nname = \"  \"\n",
     f"backend #2 has no name {DASH} every [[backends]] entry needs a unique `name` (selection, overrides, and card "
     "bindings are name-based)"),
    (PROVIDER.format("p") + PROVIDER.format(""),
     f"provider #2 has no name {DASH} every [[providers]] entry needs a unique `name` (selection is name-based)"),
    (PROVIDER.format("p") + PROVIDER.format("p"),
     f"two providers share the name `p` {DASH} provider selection is name-based ($VORN_PROVIDER, default_backend), "
     "so a duplicate can run the wrong one; rename one"),
])
def test_name_and_destination_checks(isolated, monkeypatch, text, message):
    monkeypatch.setenv("VORN_CONFIG", str(isolated.write("c.toml", text)))
    assert resolve_error() == "config error: " + message


@pytest.mark.parametrize("text", [backend("a", extra='model_path = ""\n') + backend("a ")])
def test_checks_pass(isolated, monkeypatch, text):
    monkeypatch.setenv("VORN_CONFIG", str(isolated.write("c.toml", text)))
    assert names(core.Config.resolve()) == ["a", "a "]


def project(isolated, text, depth=2):
    top = isolated.work / "p"
    isolated.write(top / ".vorn" / "config.toml", text)
    below = top / "/".join(["d"] * depth) if depth else top
    below.mkdir(parents=True, exist_ok=True)
    os.chdir(below)
    return top


APPEND, REPLACE = '[merge]\narrays = "append"\n', '[merge]\narrays = "replace"\n'


@pytest.mark.parametrize("base_merge, project_merge, order", [
    ("", "", [Tier.Review]),
    ("", APPEND, [Tier.Fast, Tier.Review]),
    (APPEND, "", [Tier.Fast, Tier.Review]),        # the base decides when the project says nothing
    (APPEND, REPLACE, [Tier.Review]),
    (APPEND, '[merge]\narrays = "Append"\n', None),  # not a mode word: the typed read refuses it
    ("", None, [Tier.Fast]),                        # an empty project file
])
def test_project_layering(isolated, monkeypatch, base_merge, project_merge, order):
    base = 'default_tier_order = ["FAST"]\n' + base_merge + backend("base")
    monkeypatch.setenv("VORN_CONFIG", str(isolated.write("base.toml", base)))
    project_text = "" if project_merge is None else (
        'default_tier_order = ["REVIEW"]\n' + project_merge + backend("project") + PROVIDER.format("project"))
    project(isolated, project_text)
    if order is None:
        assert resolve_error().startswith("config error: unknown variant `Append`")
        return
    config = core.Config.resolve()
    assert names(config) == ["base"] and config.providers == []
    assert config.default_tier_order == order


def test_project_without_base_layers_over_the_default(isolated):
    top = project(isolated, 'default_tier_order = ["FAST"]\n' + backend("project"), depth=0)
    config = core.Config.resolve()
    assert names(config) == ["ollama"] and config.default_tier_order == [Tier.Fast]
    isolated.write(top / ".vorn" / "config.toml", 'default_tier_order = ["REVIEW"]\n' + APPEND)
    assert core.Config.resolve().default_tier_order == ALL + [Tier.Review]


def test_project_search_stops_at_home(isolated, monkeypatch):
    isolated.write(isolated.home.parent / ".vorn" / "config.toml", 'default_tier_order = ["REVIEW"]\n')
    assert core.Config.resolve().default_tier_order == ALL
    isolated.write(isolated.user / "config.toml", 'default_tier_order = ["COMPLEX"]\n')
    monkeypatch.chdir(isolated.home)
    assert core.Config.resolve().default_tier_order == [Tier.Complex]
    (isolated.work / ".vorn" / "config.toml").mkdir(parents=True)
    monkeypatch.chdir(isolated.work)
    assert core.Config.resolve().default_tier_order == [Tier.Complex]


def test_backend_dropins(isolated):
    isolated.write(isolated.user / "config.toml", backend("gpu", extra='model = "configured"\n') + backend("cpu"))
    dropins = isolated.user / "backends"
    isolated.write(dropins / "gpu.toml", 'name = "other"\nendpoint = "http://gpu:2"\n')
    isolated.write(dropins / "gpu.prod.toml", 'endpoint = "http://gpu:3"\n')
    for ignored in ("GPU.TOML", ".toml", "x.toml.bak", "bad.toml"):
        isolated.write(dropins / ignored, 'endpoint = "http://ignored"\n' if ignored != "bad.toml" else "= x\n")
    (dropins / "dir.toml").mkdir()
    config = core.Config.resolve()
    assert names(config) == ["gpu", "cpu", "gpu.prod"]
    gpu = config.backends[0]
    assert (gpu.endpoint, gpu.model, gpu.tiers) == ("http://gpu:2", "", [])


def test_project_dropins_come_after_the_user_ones(isolated):
    isolated.write(isolated.user / "backends" / "a.toml", 'endpoint = "http://user"\n')
    top = project(isolated, "")
    isolated.write(top / ".vorn" / "backends" / "a.toml", 'endpoint = "http://project"\n')
    isolated.write(top / ".vorn" / "backends" / "b.toml", 'endpoint = "http://project"\n')
    # The default configuration's backend is the base when only a project file exists.
    assert [(b.name, b.endpoint) for b in core.Config.resolve().backends] == [
        ("ollama", LOOPBACK), ("a", "http://project"), ("b", "http://project")]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
def test_a_fifo_dropin_is_passed_over(isolated):
    dropins = isolated.user / "backends"
    dropins.mkdir(parents=True)
    os.mkfifo(dropins / "x.toml")
    isolated.write(dropins / "y.toml", 'endpoint = "http://y"\n')
    script = "from vorn_agent._vorn_agent import core; print([b.name for b in core.Config.resolve().backends])"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    assert done.stdout == "['ollama', 'y']\n"


OLD_MARKER = 'provenance = { source = "vorn adopt v1.2 (probed; delete this file to reset)" }\n'


@pytest.mark.parametrize("extra, what", [('card = "c"\n', "a card"), ('model = "m"\n', "a model"),
                                         ('model = "m"\ncard = "c"\n', "a model and a card"),
                                         ('slots = 2\n', "keys outside the old probe cache's raw shape"),
                                         ('tiers = ["FAST"]\n', "operator fields beside the probe marker")])
def test_old_probe_file_with_operator_fields_is_refused(isolated, extra, what):
    path = isolated.write(isolated.user / "backends" / "gpu.toml", 'endpoint = "http://gpu:1"\n' + OLD_MARKER + extra)
    assert resolve_error() == (
        f"config error: {path}: this backend drop-in carries the old vorn-adopt probe marker but also {what} "
        f"{DASH} written by an older vorn, its declarations cannot be attributed: as an operator record (A) they "
        "replace the configured backend wholesale; as a probe overlay (B) they are per-session residue that must be "
        f"discarded. Refusing to guess {DASH} delete the file to re-probe, or add `record = \"operator_v1\"` to claim "
        "it as configuration.")


def test_old_probe_file_claimed_by_the_operator(isolated):
    isolated.write(isolated.user / "backends" / "gpu.toml",
                   'record = "operator_v1"\nendpoint = "http://gpu:1"\ncard = "c"\n' + OLD_MARKER)
    assert names(core.Config.resolve()) == ["ollama", "gpu"]


def test_secrets_stay_out_of_layered_errors(isolated):
    # A project layer is read as a table: the error shows no source line, and
    # names only the type of what stands where a map of secrets belongs.
    isolated.write(isolated.work / ".vorn" / "config.toml", '[[mcp_servers]]\nenv = "sk-live-123"\n')
    assert resolve_error() == "config error: invalid type: string, expected a map\nin `mcp_servers.env`\n"
