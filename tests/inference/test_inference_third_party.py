"""LocalVllmBackend against OpenAI-compatible mock servers from PyPI that the
test runs as child processes on 127.0.0.1: servers written by others, so our
requests and our reading of their replies are checked against more than our
own loopback fixtures. fakellm answers by rules (text and streamed tool calls);
mock-ai-api also lists models. scripts/install-deps installs both, mock-ai-api
into a directory of its own (its top-level modules are named `app` and
`server`)."""
import contextlib
import importlib.util
import os
import pathlib
import socket
import subprocess
import sys
import time

import pytest

from vorn_agent._vorn_agent import inference

MOCK_AI_API = pathlib.Path(os.environ.get("VORN_TEST_PEERS") or pathlib.Path(
    os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache") / "vorn-agent" / "test-peers") / "mock-ai-api"
needs_fakellm = pytest.mark.skipif(importlib.util.find_spec("fakellm") is None,
                                   reason="the fakellm package (PyPI mock server) is not installed")
needs_mock_ai_api = pytest.mark.skipif(not (MOCK_AI_API / "app" / "openai_app.py").is_file(),
                                       reason=f"mock-ai-api (PyPI mock server) is not installed in {MOCK_AI_API}")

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
            raise RuntimeError(f"the mock server did not start (exit {child.poll()}):\n{log.read_text()}")
        time.sleep(0.05)


@contextlib.contextmanager
def serving(directory, arguments, env=None):
    """Runs `python <arguments> --host 127.0.0.1 --port <free port>` and gives
    the base URL once it listens; the server is stopped on the way out, whether
    the tests passed or not."""
    log = directory / "server.log"
    port = free_port()
    with log.open("wb") as output:
        child = subprocess.Popen([sys.executable, *arguments, "--host", "127.0.0.1", "--port", str(port)],
                                 stdout=output, stderr=subprocess.STDOUT, env=env)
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


@pytest.fixture(scope="module")
def fakellm(tmp_path_factory):
    """The base URL of a fakellm server serving RULES."""
    directory = tmp_path_factory.mktemp("fakellm")
    config = directory / "fakellm.yaml"
    config.write_text(RULES)
    with serving(directory, ["-c", "from fakellm.cli import main; main()", "serve", "--config", str(config)]) as url:
        yield url


@pytest.fixture(scope="module")
def mock_ai_api(tmp_path_factory):
    """The base URL of mock-ai-api's OpenAI application under uvicorn."""
    env = dict(os.environ, PYTHONPATH=str(MOCK_AI_API))
    with serving(tmp_path_factory.mktemp("mock-ai-api"), ["-m", "uvicorn", "app.openai_app:app"], env) as url:
        yield url


@needs_fakellm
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


@needs_fakellm
@pytest.mark.asyncio
async def test_list_models_reports_the_missing_endpoint(fakellm):
    # fakellm serves no model list: the client passes its 404 on as the failure.
    with pytest.raises(RuntimeError) as raised:
        await LocalVllmBackend(fakellm, "local-model").list_models()
    assert raised.value.args == ('list_models: vLLM list_models returned 404 Not Found: {"detail":"Not Found"}',)


@needs_mock_ai_api
@pytest.mark.asyncio
async def test_mock_ai_api_lists_models_and_streams_a_completion(mock_ai_api):
    backend = LocalVllmBackend(mock_ai_api, "gpt-4o-mini", api_key="not-checked")
    models = [model.id for model in await backend.list_models()]
    assert {"gpt-4o-mini", "gpt-4.1"} <= set(models)
    reply = await backend.complete(ChatRequest().user("hi").with_max_tokens(16))
    assert reply.model_id == "gpt-4o-mini" and reply.content.strip()
