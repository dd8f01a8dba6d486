"""Every inference test starts without proxy settings or an OLLAMA_HOST, and
with retries that do not wait between attempts."""
import pytest

NETWORK_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                     "NO_PROXY", "OLLAMA_HOST", "VORN_HTTP_MAX_RETRIES", "VORN_HTTP_BACKOFF_MAX_MS", "VORN_HTTP_JITTER")


@pytest.fixture(autouse=True)
def plain_network_environment(monkeypatch):
    """Backends read proxies and retry settings when they are built; discovery reads OLLAMA_HOST."""
    for name in NETWORK_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("VORN_HTTP_BACKOFF_BASE_MS", "0")
