"""A third-party OpenAI-compatible mock server from PyPI (mock-ai-api), started
on 127.0.0.1, answers the model listing and a streamed completion through our
client: the wire format as someone else writes it."""
import socket
import subprocess
import sys
import time
import urllib.request

import pytest

from vorn_agent._vorn_agent import inference


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture(scope="module")
def mock_server():
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "uvicorn", "app.openai_app:app", "--host", "127.0.0.1",
                               "--port", str(port), "--log-level", "warning"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    base = f"http://127.0.0.1:{port}"
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                with urllib.request.urlopen(base + "/health", timeout=1):
                    break
            except OSError:
                if server.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"the mock server did not start: {server.stderr.read().decode()}")
                time.sleep(0.1)
        yield base
    finally:
        server.terminate()
        server.wait(10)


@pytest.mark.asyncio
async def test_the_mock_server_lists_models_and_completes(mock_server):
    backend = inference.LocalVllmBackend(mock_server + "/", "gpt-4o-mini", api_key="not-used")
    ids = [model.id for model in await backend.list_models()]
    assert "gpt-4o-mini" in ids
    reply = await backend.complete(inference.ChatRequest().system("be brief").user("hi").with_max_tokens(32))
    assert reply.model_id == "gpt-4o-mini"
    assert reply.content.strip() != ""
