"""LocalVllmBackend against fakellm, an OpenAI-compatible mock server from PyPI
that the test runs as a child process on 127.0.0.1: a server written by
others, so our requests and our reading of its replies are checked against
more than our own loopback fixtures."""
import contextlib
import importlib.util
import socket
import subprocess
import sys
import time

import pytest

from vorn_agent._vorn_agent import inference

pytestmark = pytest.mark.skipif(importlib.util.find_spec("fakellm") is None,
                                reason="the fakellm package (PyPI mock server) is not installed")

LocalVllmBackend, ChatRequest = inference.LocalVllmBackend, inference.ChatRequest

# First match wins: a model named tool-* answers with a tool call whose
# arguments arrive in several pieces, a greeting with fixed text.
RULES = """\
version: 1
rules:
  - name: tool call
    when: {model_matches: "tool-*"}
    respond:
      tool_calls:
        - name: web_search
          arguments: {query: "vorn"}
  - name: greeting
    when: {messages_contain: "hello"}
    respond: {content: "Hello, operator!"}
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until_listening(port, child, log, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=1):
            return
        if child.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError(f"fakellm did not start (exit {child.poll()}):\n{log.read_text()}")
        time.sleep(0.05)


@pytest.fixture(scope="module")
def fakellm(tmp_path_factory):
    """The base URL of a fakellm server serving RULES; the server is stopped
    when the module's tests are done, whether they passed or not."""
    directory = tmp_path_factory.mktemp("fakellm")
    config, log = directory / "fakellm.yaml", directory / "server.log"
    config.write_text(RULES)
    port = free_port()
    with log.open("wb") as output:
        child = subprocess.Popen([sys.executable, "-c", "from fakellm.cli import main; main()", "serve",
                                  "--host", "127.0.0.1", "--port", str(port), "--config", str(config)],
                                 stdout=output, stderr=subprocess.STDOUT)
    try:
        wait_until_listening(port, child, log)
        yield f"http://127.0.0.1:{port}"
    finally:
        child.terminate()
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


@pytest.mark.asyncio
@pytest.mark.parametrize("model, question, content", [
    ("local-model", "Say hello, briefly.", "Hello, operator!"),
    # The tool call streams its arguments in pieces; the reply carries no text.
    ("tool-model", "Look it up.", ""),
])
async def test_a_streamed_completion(fakellm, model, question, content):
    request = ChatRequest().system("Be brief.").user(question).with_max_tokens(64)
    reply = await LocalVllmBackend(fakellm, model, api_key="not-checked").complete(request)
    assert (reply.content, reply.model_id) == (content, model)


@pytest.mark.asyncio
async def test_list_models_reports_the_missing_endpoint(fakellm):
    # fakellm serves no model list: the client passes its 404 on as the failure.
    with pytest.raises(RuntimeError) as raised:
        await LocalVllmBackend(fakellm, "local-model").list_models()
    assert raised.value.args == ('list_models: vLLM list_models returned 404 Not Found: {"detail":"Not Found"}',)
