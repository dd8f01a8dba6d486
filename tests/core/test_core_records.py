"""The backend and provider records of core and the default Config()."""
import pytest

from vorn_agent._vorn_agent import core

Tier = core.Tier
ALL = [Tier.Fast, Tier.Standard, Tier.Complex, Tier.Review]


def test_backend_config():
    backend = core.BackendConfig("a", "http://h:1", " m ", (Tier.Fast, Tier.Review))
    assert (backend.name, backend.endpoint, backend.model) == ("a", "http://h:1", " m ")
    assert backend.tiers == [Tier.Fast, Tier.Review] and backend.tiers[0] is Tier.Fast
    assert backend.tiers is not backend.tiers
    assert core.BackendConfig(name="b", endpoint="", model="   ", tiers=[]).model == ""
    assert core.BackendConfig.__text_signature__ == "(name, endpoint, model, tiers)"
    assert core.BackendConfig.__doc__.endswith("One inference backend entry.")


@pytest.mark.parametrize("args, parameter", [
    (("a", "e", "m", "FAST"), "tiers"),
    (("a", "e", "m", [1]), "tiers"),
    (("a", "e", "m", {"FAST": Tier.Fast}), "tiers"),
    ((1, "e", "m", []), "name"),
    (("a", None, "m", []), "endpoint"),
    (("a", "e", None, []), "model"),
])
def test_backend_config_argument_errors(args, parameter):
    with pytest.raises(TypeError, match=f"'{parameter}'"):
        core.BackendConfig(*args)


def test_provider_config():
    provider = core.ProviderConfig("p", "run-it", [])
    assert (provider.name, provider.command, provider.env_pass, provider.model, provider.tiers) == (
        "p", "run-it", [], None, [])
    full = core.ProviderConfig("p", "c", [Tier.Complex], env_pass=("KEY",), model="m")
    assert (full.env_pass, full.model, full.tiers) == (["KEY"], "m", [Tier.Complex])
    for kwargs, parameter in (({"env_pass": "KEY"}, "env_pass"), ({"env_pass": [1]}, "env_pass"),
                              ({"model": 1}, "model")):
        with pytest.raises(TypeError, match=f"'{parameter}'"):
            core.ProviderConfig("p", "c", [], **kwargs)
    with pytest.raises(TypeError, match="'command'"):
        core.ProviderConfig("p", b"c", [])
    assert core.ProviderConfig.__text_signature__ == "(name, command, tiers, env_pass=None, model=None)"


@pytest.mark.parametrize("host, endpoint", [(None, "http://127.0.0.1:11434"), ("", "http://127.0.0.1:11434"),
                                            ("gpu:11434", "gpu:11434")])
def test_default_config_follows_ollama_host(isolated, monkeypatch, host, endpoint):
    if host is not None:
        monkeypatch.setenv("OLLAMA_HOST", host)
    config = core.Config()
    [backend] = config.backends
    assert (backend.name, backend.endpoint, backend.model, backend.tiers) == ("ollama", endpoint, "llama3.1:8b", ALL)
    assert config.providers == [] and config.default_tier_order == ALL
    assert config.default_tier_order[3] is Tier.Review
    assert config.backends[0] is not config.backends[0]


def test_config_surface():
    assert core.Config.__text_signature__ == "()"
    assert core.Config.__doc__.endswith("Top-level vorn-agent configuration.")
    assert core.Config.load.__text_signature__ == "($cls, path)"
    assert core.Config.resolve.__text_signature__ == "($cls)"
    assert core.Config.resolve.__doc__ == (
        "Resolve configuration via the usual search order:\n"
        "`$VORN_CONFIG`, `./vorn.toml`, `~/.vorn/config.toml`,\n"
        "`/etc/vorn/config.toml`. Falls back to defaults if none exist.")
    for cls in (core.Classification, core.Router, core.ModelId, core.SessionId, core.BackendConfig,
                core.ProviderConfig, core.Config):
        assert cls.__module__ == "vorn_agent._vorn_agent.core"
