"""One agent turn end to end: a local OpenAI-compatible server answers a streamed
completion asked through LocalVllmBackend; the request and the reply are
journalled in a harness.Session directory store; a fresh process restores the
run from its head.

The server is the `fakellm` package from PyPI when it is installed (the mock
server the inference tests use too), else a small aiohttp stand-in that streams
the same fixed answer. Both come with the package's `examples` extra, which
`scripts/install-deps examples` installs into the environment beside the package
(`scripts/demo` does that and runs this file). Run it as `python agent_turn.py`;
it keeps its store in a temporary directory.
"""
import asyncio
import contextlib
import importlib.util
import json
import pathlib
import socket
import subprocess
import sys
import tempfile
import time

from aiohttp import web

from vorn_agent._vorn_agent import harness, inference

AUTHORITY = "local-session"  # the default contract's authority
QUESTION = "Say hello in one short sentence."


# ----- the model server

def stand_in_chunks():
    """The event stream of a fixed answer, split over several chunks."""
    pieces = [{"role": "assistant", "content": "Hello"}, {"content": ", operator"}, {"content": "!"}, {}]
    for index, delta in enumerate(pieces):
        finish = "stop" if index == len(pieces) - 1 else None
        chunk = {"id": "turn-1", "model": "stand-in", "object": "chat.completion.chunk",
                 "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
        yield f"data: {json.dumps(chunk)}\n\n".encode()
    yield b"data: [DONE]\n\n"


async def stand_in_completion(request):
    await request.read()
    response = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
    await response.prepare(request)
    for chunk in stand_in_chunks():
        await response.write(chunk)
    await response.write_eof()
    return response


@contextlib.asynccontextmanager
async def stand_in_server():
    app = web.Application()
    app.router.add_post("/v1/chat/completions", stand_in_completion)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    try:
        yield f"http://127.0.0.1:{port}", "aiohttp stand-in"
    finally:
        await runner.cleanup()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# fakellm answers a question that mentions hello with the stand-in's answer;
# anything else gets its deterministic echo.
FAKELLM_RULES = """\
version: 1
rules:
  - name: greeting
    when: {messages_contain: "hello"}
    respond: {content: "Hello, operator!"}
"""


@contextlib.asynccontextmanager
async def fakellm_server():
    """The PyPI mock server in a child process, with its rules in a temporary file."""
    port = free_port()
    with tempfile.TemporaryDirectory() as directory:
        config, log = pathlib.Path(directory) / "fakellm.yaml", pathlib.Path(directory) / "server.log"
        config.write_text(FAKELLM_RULES)
        # Its banner and request log go to a file, shown only if it fails to start.
        with log.open("wb") as output:
            child = subprocess.Popen([sys.executable, "-c", "from fakellm.cli import main; main()", "serve",
                                      "--host", "127.0.0.1", "--port", str(port), "--config", str(config)],
                                     stdout=output, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 20
            while True:
                with contextlib.suppress(OSError):
                    _, writer = await asyncio.open_connection("127.0.0.1", port)
                    writer.close()
                    await writer.wait_closed()
                    break
                if child.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"fakellm did not start:\n{log.read_text()}")
                await asyncio.sleep(0.05)
            yield f"http://127.0.0.1:{port}", "fakellm"
        finally:
            child.terminate()
            child.wait()


def model_server():
    if importlib.util.find_spec("fakellm") is None:
        return stand_in_server()
    return fakellm_server()


# ----- the turn

async def agent_turn(store):
    """Records one turn in a new run under `store`; returns the run's head."""
    session = harness.Session(directory=store)
    messages = [{"role": "system", "content": "Be brief."}, {"role": "user", "content": QUESTION}]
    # The exact request is journalled before it is sent: the body that
    # LocalVllmBackend sends for this ChatRequest.
    template = {"model": "local-model", "max_tokens": 64, "stream": True, "stream_options": {"include_usage": True}}
    receipt = json.loads(session.record_rendered_request(json.dumps(template), "openai", json.dumps(messages)))
    print("request", receipt["bytes"])

    async with model_server() as (base, kind):
        backend = inference.LocalVllmBackend(base, "local-model")
        request = inference.ChatRequest().system(messages[0]["content"]).user(QUESTION).with_max_tokens(64)
        reply = await backend.complete(request)
    print(f"{kind} answered:", reply.content)

    # The reply as observed, then the model's text, its verdict and the
    # delivery to the operator.
    observed = session.record_reply(receipt["id"], reply.content.encode())
    session.record_model_message(observed, reply.content)
    session.record_verdict(observed, "answer")
    session.record_outcome(observed, "deliver", reply.content)
    print("run", session.run_id(), "head", session.head())
    return session.head(), receipt["id"]


def restore(store, head, request):
    """In a fresh process: resumes the run and shows what it holds."""
    session = harness.Session.restore(store, head, AUTHORITY)
    print("restored run", session.run_id())
    print("replayed request:", session.replay(request).decode())
    print("pending replies:", session.pending_replies())
    print("head", session.head())


def main():
    with tempfile.TemporaryDirectory() as store:
        head, request = asyncio.run(agent_turn(store))
        # This process has let go of the run; a new one resumes it.
        subprocess.run([sys.executable, __file__, "--restore", store, head, request], check=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--restore"]:
        restore(*sys.argv[2:5])
    else:
        main()
