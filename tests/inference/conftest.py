"""Every inference test starts without proxy settings or an OLLAMA_HOST."""
import pytest

PROXY_AND_DISCOVERY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY", "OLLAMA_HOST")


@pytest.fixture(autouse=True)
def plain_network_environment(monkeypatch):
    """Backends read proxies when they are built and discovery reads OLLAMA_HOST."""
    for name in PROXY_AND_DISCOVERY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
