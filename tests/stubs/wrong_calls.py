"""Calls that are wrong in ways the type stubs must let mypy see. Never run: each line
marked `# expect: <code>` must be reported by mypy with that error code, and no
other line may be."""
import asyncio
import pathlib

from vorn_agent._vorn_agent import core, data, eval as evaluation, frame, harness, inference, tools


def session_calls(request: str) -> None:
    harness.Session(config_json={"max_retries": 1})  # expect: arg-type
    harness.Session(directory=pathlib.Path("runs"))  # expect: arg-type
    session = harness.Session()
    session.record_reply(request, "reply text")  # expect: arg-type
    session.record_verdict(session.head(), "yes")  # expect: arg-type
    session.project("[]", max_bytes="1000")  # expect: arg-type
    head: bytes = session.head()  # expect: assignment
    session.checkpoint_path().endswith(".head")  # expect: union-attr


def config_calls() -> None:
    core.Config.load(b"/etc/vorn/config.toml")  # expect: arg-type
    core.Config.load(pathlib.Path("vorn.toml"), strict=True)  # expect: call-arg
    core.Config().backends.append("local")  # expect: arg-type


def chat_request_calls() -> None:
    inference.ChatRequest("be brief")  # expect: call-arg
    inference.ChatRequest().user(["hi"])  # expect: arg-type
    inference.ChatRequest().with_max_tokens("64")  # expect: arg-type
    inference.ChatRequest().max_tokens + 1  # expect: operator


def query_calls() -> None:
    data.query("demo.db", "SELECT 1", row_cap="10")  # expect: arg-type
    data.query("demo.db", b"SELECT 1")  # expect: arg-type
    data.query(5, "SELECT 1")  # expect: arg-type
    data.query("demo.db", "SELECT 1")[0]["name"].upper()  # expect: union-attr


async def future_calls(backend: inference.LocalVllmBackend) -> None:
    # An inference call returns a Future that is already running, not a coroutine.
    async with asyncio.TaskGroup() as group:
        group.create_task(backend.complete(inference.ChatRequest()))  # expect: arg-type
    reply: str = await backend.complete(inference.ChatRequest())  # expect: assignment


def other_calls() -> None:
    frame.root("prompt", b"text", 0)  # expect: arg-type
    tools.read(b"notes.txt")  # expect: arg-type
    evaluation.EvalResult("x", 1, 1.0, "")  # expect: arg-type
