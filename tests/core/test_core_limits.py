"""Configuration input of hostile size: files above the input cap are refused
(drop-ins passed over) before a byte is read, from sparse files so that no test
writes gigabytes; and what a large text costs to read stays a small multiple
of its size on both reading paths. Every test runs in the isolated home of the
`isolated` fixture."""
import os
import platform
import subprocess
import sys

import pytest

from peak_memory import peak_rise
from vorn_agent._vorn_agent import core

CAP = 16 << 20
# What a read may take whatever its text; past it, twelve times the text.
FLOOR = 64 << 20


def sparse(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def error_of(call, *args):
    with pytest.raises(core.VornError) as raised:
        call(*args)
    return str(raised.value)


def load_error(path):
    return error_of(core.Config.load, str(path))


def test_configuration_files_above_the_cap_are_refused(isolated, monkeypatch):
    for size in (CAP + 1, 1 << 30):
        path = sparse(isolated.work / "big.toml", size)
        assert load_error(path) == f"io error: {path} is larger than {CAP} bytes"
    monkeypatch.setenv("VORN_CONFIG", str(path))
    assert error_of(core.Config.resolve) == f"io error: {path} is larger than {CAP} bytes"
    # A project layer is held to the same cap.
    monkeypatch.delenv("VORN_CONFIG")
    project = sparse(isolated.work / ".vorn" / "config.toml", CAP + 1)
    assert error_of(core.Config.resolve) == f"io error: {project} is larger than {CAP} bytes"


def test_a_file_of_one_huge_line_is_echoed_in_part(isolated):
    # Up to the cap a file is read; the parse error quotes only the start of
    # its one line.
    path = sparse(isolated.work / "nul.toml", CAP)
    error = load_error(path)
    assert error.startswith("config error: TOML parse error at line 1, column 1\n  |\n1 | ")
    assert len(error) < 300 and "\u2026" in error


def test_huge_files_under_an_address_space_limit(isolated):
    # Before the cap, reading them under a 3 GiB address-space limit ended in
    # std::bad_alloc. Drop-ins above the cap are passed over like unreadable ones.
    huge = [sparse(isolated.work / "huge.toml", 10 << 30)]
    for kind in ("backends", "bundles", "loadouts", "crews", "dgx"):
        huge.append(sparse(isolated.user / kind / "huge.toml", 3 << 30))
    (isolated.user / "backends" / "gpu.toml").write_text('endpoint = "http://gpu:1"\n')
    script = ("import resource, sys\n"
              "resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))\n"
              "from vorn_agent._vorn_agent import core\n"
              "print([b.name for b in core.Config.resolve().backends])\n"
              "try:\n"
              "    core.Config.load(sys.argv[1])\n"
              "except core.VornError as error:\n"
              "    print(error)\n")
    try:
        done = subprocess.run([sys.executable, "-c", script, str(huge[0])], capture_output=True, text=True,
                              timeout=120, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    finally:
        for path in huge:
            path.unlink()
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"['ollama', 'gpu']\nio error: {huge[0]} is larger than {CAP} bytes\n"


# Before the measured call the module has made its first configuration. With
# `after_freeing`, a large block is allocated and freed first too, as in a
# process that has run for a while: glibc then maps fewer blocks apart.
MEMORY_SETUP = """
from vorn_agent._vorn_agent import core
core.Config()
"""
AFTER_FREEING = """
import ctypes
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.free(ctypes.c_void_p(libc.malloc(30 << 20)))
"""
# The file read as Config.load, or by Config.resolve as the project layer or
# the machine's own configuration.
MEASURED = {"load": "core.Config.load(sys.argv[1])", "resolve": "core.Config.resolve()"}


@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs /proc/self/clear_refs")
@pytest.mark.parametrize("make", [
    lambda: "unknown = [" + "1," * 4_999_999 + "1]\n",            # 5 million small integers
    lambda: "".join(f"k{i:07d}=1\n" for i in range(1_500_000)),  # 1.5 million keys
    # Chains of tables of one entry each, made by dotted keys or by headers.
    lambda: "".join(f"k{i:07d}" + ".a" * 31 + "=1\n" for i in range(70_000)),
    lambda: "".join(f"[k{i:07d}" + ".a" * 31 + "]\n" for i in range(70_000)),
    # Arrays and inline tables nested 100 deep around one integer.
    lambda: "".join(f"k{i:07d}=" + "[" * 100 + "1" + "]" * 100 + "\n" for i in range(25_000)),
    lambda: "".join(f"k{i:07d}=" + "{a=" * 100 + "1" + "}" * 100 + "\n" for i in range(25_000)),
    lambda: "unknown = [" + "[1]," * 1_249_999 + "[1]]\n",       # arrays of one integer
], ids=["array", "keys", "dotted", "headers", "nested", "inline", "singles"])
# Old labels send the text through their translation to `[initiative]`: a
# dotted key before the text, merged into a table after it; or a table that
# the text's own keys stay in.
@pytest.mark.parametrize("before,after", [
    ("", ""),
    ('tenacity.default = "relaxed"\n', '\n[initiative]\nfamilies.coder = "eager"\n'),
    ('[tenacity]\ndefault = "relaxed"\n', ""),
], ids=["plain", "old-labels", "in-old-labels"])
def test_a_large_text_costs_a_small_multiple_of_its_size(isolated, make, before, after):
    assert_small_multiple(isolated, before + make() + after)


# A text that is no valid configuration is read as far all the same; the
# error it ends in is then expected. `besides` counts the bytes of other
# files the reads take in (drop-ins); `least` is what the reads may take
# however small the texts. With `machine`, the text is the machine's own
# configuration rather than the project's, under an empty project file: so
# that the resolve reads it whole into a table as the project's, not as
# Config.load does.
def assert_small_multiple(isolated, text, after_freeing=False, error=None, besides=0, least=0, machine=False):
    path = isolated.write(isolated.work / ("machine.toml" if machine else ".vorn/config.toml"), text)
    machine_env = {}
    if machine:
        isolated.write(isolated.work / ".vorn/config.toml", "")
        machine_env["VORN_CONFIG"] = str(path)
    setup = MEMORY_SETUP + (AFTER_FREEING if after_freeing else "")
    for how, call in MEASURED.items():
        rise, errors = peak_rise(call, path, setup=setup, errors="core.VornError", cwd=isolated.work, env=machine_env)
        assert (error in errors) if error else ("config error" not in errors), errors
        assert rise < max(least, 12 * (len(text) + besides)), how


# The read's record arrays grow without copying also where the allocator
# would grow them by copying: in a process that freed large blocks before.
@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs") or platform.libc_ver()[0] != "glibc",
                    reason="needs /proc/self/clear_refs and glibc")
def test_a_large_text_costs_as_much_after_large_blocks_were_freed(isolated):
    assert_small_multiple(isolated, "".join(f"k{i:07d}=" + "{a=" * 100 + "1" + "}" * 100 + "\n" for i in range(25_000)),
                          after_freeing=True)


def many(line, count=400_000, separator=""):
    return separator.join(line.format(i) for i in range(count))


# Old labels with a `families` table of many entries, in each form it takes:
# its own section, dotted keys in `[tenacity]` or in root lines (renamed in
# place, or moving to a new `[initiative]` or one of dotted keys), an inline
# table; a large
# `families` of `[initiative]`, in its section or root lines, beside a
# `[tenacity]` without one; and an inline `tenacity` holding many entries or
# a large table that it keeps.
@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs /proc/self/clear_refs")
@pytest.mark.parametrize("make", [
    lambda: "[tenacity.families]\n" + many('f{:07d} = "relaxed"\n'),
    lambda: '[tenacity]\ndefault = "relaxed"\n' + many('families.f{:07d} = "relaxed"\n'),
    lambda: '[tenacity]\nrounds = 3\n' + many('families.f{:07d} = "relaxed"\n'),
    lambda: 'tenacity.default = "relaxed"\n' + many('tenacity.families.f{:07d} = "relaxed"\n', 300_000),
    lambda: 'tenacity.rounds = 3\n' + many('tenacity.families.f{:07d} = "relaxed"\n', 300_000),
    lambda: 'initiative.default = "eager"\n' + many('tenacity.families.f{:07d} = "relaxed"\n', 300_000),
    lambda: "tenacity = { families = { " + many('f{:07d} = "relaxed"', separator=", ") + " } }\n",
    lambda: "[initiative]\n" + many('families.f{:07d} = "eager"\n') + '[tenacity]\ndefault = "relaxed"\n',
    lambda: 'tenacity.default = "relaxed"\n' + many('initiative.families.f{:07d} = "eager"\n', 300_000),
    lambda: 'tenacity = { default = "relaxed", other = { ' + many("k{:07d} = 1", separator=", ") + " } }\n",
    lambda: 'tenacity = { default = "relaxed", ' + many("k{:07d} = 1", separator=", ") + " }\n",
], ids=["section", "dotted", "moved", "root-dotted", "root-moved", "root-merged", "inline", "beside", "root-lines",
        "kept", "entries"])
def test_many_old_labels_cost_a_small_multiple_of_their_text(isolated, make):
    assert_small_multiple(isolated, make())


# Tables in families, which no configuration holds, in sections of their own
# or by dotted keys, also in an order that interleaves their lines.
@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs /proc/self/clear_refs")
@pytest.mark.parametrize("make", [
    lambda: '[tenacity]\nrounds = 3\n' + many("[tenacity.families.f{:07d}]\n", 300_000),
    lambda: '[tenacity]\nrounds = 3\nfamilies.a.x = 1\nfamilies.b = "relaxed"\nfamilies.a.y = 2\n' +
            many("families.f{:07d}.c = 1\n", 300_000),
    lambda: 'tenacity.families.a.x = 1\ntenacity.families.b = "relaxed"\ntenacity.families.a.y = 2\n' +
            many("tenacity.families.f{:07d}.c = 1\n", 300_000),
], ids=["sections", "interleaved", "root-interleaved"])
def test_tables_in_old_families_cost_a_small_multiple_of_their_text(isolated, make):
    assert_small_multiple(isolated, make(), error="initiative.families.")


# Where old families must be modeled, which costs hundreds of bytes an
# entry, the migration models at most one entry per 128 bytes of the text
# (beyond a few thousand); a text that would need more is used as written,
# and a warning says so. So is each of these.
@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs /proc/self/clear_refs")
@pytest.mark.parametrize("make", [
    lambda: "[initiative.families]\n" + many('g{:07d} = "eager"\n', 150_000) +
            "[tenacity.families]\n" + many('f{:07d} = "relaxed"\n', 150_000),
    lambda: "initiative = { x = 1 }\n[tenacity]\n" + many('families.f{:07d} = "relaxed"\n', 300_000),
    lambda: 'tenacity = { default = "relaxed", ' + many('families.f{:07d} = "relaxed"', 300_000, ", ") + " }\n",
    lambda: "tenacity.rounds = 3\ntenacity.families.a.b = 1\n" + many('tenacity.families.f{:07d} = "relaxed"\n', 300_000),
    lambda: "[tenacity.default]\n" + many("k{:07d} = 1\n", 300_000),
], ids=["merged", "into-inline", "inline-dotted", "root-deeper", "default-table"])
def test_old_labels_that_must_be_modeled_cost_a_small_multiple_of_their_text(isolated, make):
    assert_small_multiple(isolated, make(), error="uses old psyche labels in a form too large to migrate; loading "
                                                  "original text in memory without them, the file is unchanged")


def short_keys(count):
    # Distinct keys of one to four characters: 0 … z, 10 … zz, …
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    def key(i):
        text = ""
        while True:
            text, i = digits[i % 36] + text, i // 36
            if i == 0:
                return text
    return [key(i) for i in range(count)]


# Records that take their defaults hold some hundred times their text: a
# configuration of thousands of them, far from hostile, reads whole on both
# roads (a text with backends as the machine's own configuration, which
# alone may set them; under a project file, which sends the resolve through
# the table the layers are merged in).
@pytest.mark.parametrize("line, count, backends", [
    ('[[backends]]\nname = "b{}"\n', 1703, 1703),
    ('[permission_presets.p{}]\nfs_read = ["a","b"]\n', 20_000, 0),
    ('[permission_presets.p{}]\nfs_read = ["a"]\n', 5_000, 0),
    ("[permission_presets.p{}]\n", 10_000, 0),
    ("[modes.m{}]\n", 10_000, 0),
    ("[profiles.p{}]\n", 10_000, 0),
], ids=["backends", "preset-lists", "preset-short", "preset-empty", "mode-empty", "profile-empty"])
def test_configurations_within_the_floor_read(isolated, monkeypatch, line, count, backends):
    path = isolated.write(isolated.work / "base.toml", many(line, count))
    assert len(core.Config.load(path).backends) == backends
    monkeypatch.setenv("VORN_CONFIG", str(path))
    isolated.write(isolated.work / ".vorn" / "config.toml", "")
    assert len(core.Config.resolve().backends) == max(backends, 1)  # the default backend when none is set


# Values just within the floor, read beside the largest tree a text of them
# makes, copied once more into the process's settings (`[initiative]`), or
# staged with the backends of the drop-ins, take no more than the floor.
@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs /proc/self/clear_refs")
@pytest.mark.parametrize("make, machine", [
    (lambda: "[skills]\nsearch = [" + ",".join(['""'] * 980_000) + "]\n", False),
    (lambda: "[initiative.families]\n" + "".join(f'{k}="eager"\n' for k in short_keys(390_000)), False),
    (lambda: many('[[backends]]\nname = "b{}"\n', 50_000), True),
], ids=["strings", "families", "backends"])
def test_values_within_the_floor_cost_at_most_the_floor(isolated, make, machine):
    assert_small_multiple(isolated, make(), least=FLOOR, machine=machine)


# A few bytes of text that stand for a large value: a whole record for `{}`,
# a string for `""`, a tree node for each entry of a map. Such a text would
# take 30 to 130 times its size once read, and these more than the floor; the
# read now stops at a bound scaled to the text and fails.
@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs /proc/self/clear_refs")
@pytest.mark.parametrize("make", [
    lambda: "mcp_servers = [" + ",".join(["{}"] * 1_000_000) + "]\n",
    lambda: "[skills]\nsearch = [" + ",".join(['""'] * 3_000_000) + "]\n",
    lambda: "modes = {" + ",".join(f"{k}={{}}" for k in short_keys(500_000)) + "}\n",
    lambda: "[initiative.families]\n" + "".join(f'{k}="eager"\n' for k in short_keys(1_000_000)),
    # A choice of forms says that the value is too large, not that no form fits.
    lambda: "[permission_presets.x]\nfs_read = [" + ",".join(['"a"'] * 3_000_000) + "]\n",
], ids=["records", "strings", "map-of-records", "families", "choice"])
def test_values_that_outgrow_their_text_are_refused_in_bounds(isolated, make):
    assert_small_multiple(isolated, make(), error="configuration values take more than", least=FLOOR)


# The drop-ins of a resolve share its bound: many files, each of them far
# below the floor, cannot each take it, and hold together no more than the
# floor or a small multiple of their texts.
@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs /proc/self/clear_refs")
def test_many_drop_ins_cost_a_small_multiple_of_their_texts(isolated):
    bundle = "families = {" + ",".join(f'{k}=""' for k in short_keys(9_500)) + "}\n"
    for i in range(100):
        isolated.write(isolated.work / ".vorn" / "bundles" / f"b{i}.toml", bundle)
    assert_small_multiple(isolated, "", besides=100 * len(bundle), least=FLOOR)


# A project array appended to the base's is joined in the longer one's
# block: the project's array is not held twice.
@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs /proc/self/clear_refs")
def test_an_appended_array_costs_a_small_multiple_of_its_text(isolated, monkeypatch):
    monkeypatch.setenv("VORN_CONFIG", str(isolated.write(isolated.work / "base.toml", "zz = [1]\n")))
    assert_small_multiple(isolated, 'merge.arrays = "append"\nzz = [' + ",".join(["1"] * 1_000_000) + "]\n")


# Old families merged into the existing ones of `[initiative]`: each entry
# moves once, so a large table merges in linear time; moved one by one, these
# would take minutes. The warning lists the first changes and counts the
# rest. (As many lines as fit below the input cap, long enough that the
# migration models them all.)
def test_a_large_families_table_merges_in_linear_time(isolated):
    comment = " # " + "x" * 110
    text = ("[initiative.families]\n" + many('g{:07d} = "eager"' + comment + "\n", 63_000) +
            "[tenacity.families]\n" + many('f{:07d} = "relaxed"' + comment + "\n", 63_000))
    assert len(text) < CAP
    path = isolated.write(isolated.work / ".vorn" / "config.toml", text)
    done = subprocess.run([sys.executable, "-c", "import sys\nfrom vorn_agent._vorn_agent import core\n"
                           "core.Config.load(sys.argv[1])", str(path)], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    assert done.stderr.startswith(f"vorn: warning: config {path} uses old psyche labels (tenacity.families.f0000000 "
                                  "'relaxed' -> initiative.families.f0000000 'patient', ")
    assert done.stderr.endswith(" 'patient', and 62180 more); loading translated original text in memory, the file "
                                "is unchanged\n")
