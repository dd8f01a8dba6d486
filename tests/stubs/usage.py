"""Every submodule used the way its type stubs describe it.

mypy --strict checks this file against the stubs (each `assert_type` names the type an
editor shows for that value); running it checks the same types against the values the
module really returns, since at run time `assert_type` is replaced by a checker below.
"""
import asyncio
import json
import pathlib
import socket
import subprocess
import sys
import tempfile
import types
import typing
from collections.abc import Awaitable, Callable
from typing import TYPE_CHECKING, Any, Literal, TypeVar

from aiohttp import web

import vorn_agent
import vorn_agent._vorn_agent as vorn
from vorn_agent._vorn_agent import acp_worker, coder, core, data, frame, harness, inference, mcp, tools
from vorn_agent._vorn_agent import eval as evaluation

T = TypeVar("T")

if TYPE_CHECKING:
    from typing import assert_type
else:
    def conforms(value, kind):
        """Whether `value` is of the (possibly generic) type `kind`."""
        origin, args = typing.get_origin(kind), typing.get_args(kind)
        if kind is None or kind is type(None):
            return value is None
        if kind is Any:
            return True
        if origin in (typing.Union, types.UnionType):
            return any(conforms(value, arg) for arg in args)
        if origin is Literal:
            return value in args
        if origin is list:
            return isinstance(value, list) and all(conforms(item, args[0]) for item in value)
        if origin is dict:
            return isinstance(value, dict) and all(
                conforms(k, args[0]) and conforms(v, args[1]) for k, v in value.items())
        if origin is not None:  # asyncio.Future[X]: its result is checked where it is awaited
            return isinstance(value, origin)
        if kind is float:
            return isinstance(value, float)
        return isinstance(value, kind) and not (kind is int and isinstance(value, bool))

    def assert_type(value, kind):
        assert conforms(value, kind), f"{value!r} is not {kind}"
        return value


def check_frame() -> None:
    root = frame.root("operator_prompt", b"fix the greeting", 0)
    assert_type(root, str)
    root_id = assert_type(frame.root_id(root), str)
    payload = json.loads(frame.root("operator_prompt", b"", 0))["content"]
    body = json.dumps({"root": root_id, "origin": "operator", "kind": "observation", "payload": payload,
                       "seq": 1, "sources": [], "depth": 0})
    event = frame.Event(body)
    assert_type(event, frame.Event)
    assert_type(event.id(), str)
    assert_type(event.body(), str)
    assert_type(event.depth(), int)
    assert_type(event.parents(), list[str])
    assert_type(frame.Event.from_json(event.to_json()), frame.Event)
    assert_type(frame.Event.from_canonical(event.canonical(), [event]), frame.Event)
    unit = assert_type(frame.elide(b"hello world", 0, 5, root_id), str)
    assert_type(frame.unit_id(unit), str)
    assert_type(frame.verify_unit(unit, b"hello world"), bytes)
    assert_type(frame.unit_from_canonical(frame.unit_canonical(unit)), str)
    assert_type(frame.canonical_id(frame.unit_identity_canonical(unit)), str)


def check_harness(store: str) -> None:
    run = harness.Session(directory=store)
    assert_type(run.checkpoint_path(), str | None)
    assert_type(run.config(), str)
    receipt = json.loads(assert_type(run.record_request('{"model":"m","messages":"go"}', "openai"), str))
    assert_type(run.replay(receipt["id"]), bytes)
    reply = assert_type(run.record_reply(receipt["id"], b'{"tool_calls":[{"id":"c1"}]}'), str)
    call = {"function": {"arguments": {}, "name": "read_file"}, "id": "c1"}
    messages = [{"content": "go", "role": "user"}, {"content": "", "role": "assistant", "tool_calls": [call]}]
    [invocation] = assert_type(run.begin_tool_batch(reply, json.dumps([call]), json.dumps(messages)), list[str])
    assert_type(run.start_tool_call(invocation), None)
    assert_type(run.record_tool_return(invocation, b"contents", kind="observed"), str)
    run.record_tool_delivery(invocation, json.dumps({"content": "contents", "role": "tool", "tool_call_id": "c1"}))
    assert_type(run.tool_call(invocation), str)
    kept = assert_type(run.retain_tool_output("grep", b"hello world"), str)
    assert_type(run.re_read(kept, 0, 5), str)
    assert_type(run.catalog("[]", 1000), str)
    assert_type(run.project("[]", 1000), str)
    assert_type(run.project_selection("[]", [], 1000), str)
    messages.append({"content": "contents", "role": "tool", "tool_call_id": "c1"})
    receipt = json.loads(run.record_rendered_request('{"model":"m"}', "openai", json.dumps(messages)))
    reply = run.record_reply(receipt["id"], b"done")
    assert_type(run.pending_replies(), list[str])
    assert_type(run.record_model_message(reply, "done"), str)
    run.record_verdict(reply, "answer")
    run.record_outcome(reply, "deliver", "done")
    assert_type(run.last_message(), str | None)
    assert_type(run.restored_messages(), str)
    run.start_turn()
    run.account_navigation_elapsed(5)
    run.ensure_writer()
    head = assert_type(run.head(), str)
    del run  # lets go of the run's writer lock
    restored = harness.Session.restore(store, head, "local-session")
    assert_type(restored.run_id(), str)


def check_core(workspace: pathlib.Path) -> None:
    router = core.Router()
    tier = assert_type(router.classify("review this change"), core.Tier)
    assert int(tier) in range(4) and tier == core.Tier.parse(str(tier))
    detail = assert_type(router.classify_detailed("hi"), core.Classification)
    assert_type(detail.confidence, float)
    assert_type(detail.reasons, list[str])
    assert_type(core.Router.with_override(core.Tier.Fast).classify("x"), core.Tier)
    assert_type(core.ModelId("m").as_str(), str)
    assert_type(core.SessionId.parse(str(core.SessionId())), core.SessionId)
    backend = core.BackendConfig("local", "http://127.0.0.1:11434", "m", [core.Tier.Fast])
    assert_type(backend.tiers, list[core.Tier])
    provider = core.ProviderConfig("p", "run-p", (core.Tier.Review,))
    assert_type(provider.model, str | None)
    assert_type(provider.env_pass, list[str])
    path = workspace / "vorn.toml"
    path.write_text('[[backends]]\nname = "local"\nendpoint = "http://127.0.0.1:11434"\nmodel = "m"\n')
    config = assert_type(core.Config.load(path), core.Config)
    assert_type(config.backends, list[core.BackendConfig])
    assert_type(config.providers, list[core.ProviderConfig])
    assert_type(config.default_tier_order, list[core.Tier])


def check_data(workspace: pathlib.Path) -> None:
    csv_path = workspace / "scores.csv"
    csv_path.write_text("name,score,ratio\nada,91,0.5\nlin,,1.5\n")
    db = workspace / "demo.db"
    report = assert_type(data.load_csv_to_sqlite(csv_path, db, "scores"), data.IngestReport)
    assert_type(report.row_count, int)
    assert_type(report.columns, list[data.ColumnInfo])
    assert_type(report.columns[0].dtype, Literal["integer", "real", "text"])
    rows = data.query(str(db), "SELECT name, score, ratio FROM scores ORDER BY name", row_cap=10)
    assert_type(rows, list[dict[str, int | float | str | None]])
    summary = data.summarize(db, "scores")
    assert_type(summary["row_count"], int)
    name, score = summary["columns"][:2]
    assert_type(name["dtype"], Literal["integer", "real", "text"])
    assert_type(score["distinct_count"], int)
    # Only numeric columns carry a "describe" block.
    assert "describe" not in name
    describe = score.get("describe")
    assert describe is not None
    assert_type(describe["count"], int)
    assert_type(describe["mean"], float)


def check_panic_exception() -> None:
    panic = assert_type(vorn_agent.PanicException("an invariant broke"), vorn_agent.PanicException)
    assert isinstance(panic, BaseException) and not isinstance(panic, Exception)


def check_tools_and_coder(workspace: pathlib.Path) -> None:
    written = tools.apply_whole_files(workspace, {"src/main.rs": 'fn main() {\n    println!("hello");\n}\n'})
    assert_type(written, list[str])
    hit = assert_type(tools.search("println", workspace), list[tools.Hit])[0]
    assert_type(hit.line_number, int)
    tools.apply_patch("--- a/src/main.rs\n+++ b/src/main.rs\n@@ -1,3 +1,3 @@\n fn main() {\n"
                      '-    println!("hello");\n+    println!("hello, vorn");\n }\n', workspace)
    assert_type(tools.read(workspace / "src/main.rs"), str)
    prompt = assert_type(coder.build_prompt(workspace, "fix the greeting in main"), coder.CoderPrompt)
    assert_type(prompt.included_files, list[str])
    assert_type(coder.scan_workspace_for_files(str(workspace).encode(), "main"), list[str])
    emission = coder.normalize_emission("FILE: src/main.rs\nfn main() {}\nEND-FILE\n")
    assert_type(emission.kind, Literal["whole_files", "unified_diff", "prose"])
    assert_type(emission.as_whole_files(), dict[str, str] | None)
    assert_type(coder.whole_files_emission({"a.rs": ""}).as_prose(), str | None)
    assert_type(coder.DEFAULT_CONTEXT_CAP_CHARS, int)
    assert_type(coder.WHOLE_FILE_SYSTEM_PROMPT, str)


def check_acp_worker_and_eval(workspace: pathlib.Path) -> None:
    session = acp_worker.Session(workspace, coder_enabled=True)
    assert_type(session.model_override, str | None)
    reply = acp_worker.TaskReply("m", "done", "", False, emission_shape="prose")
    assert_type(acp_worker.TaskReply.from_json(reply.to_json()).emission_shape, str | None)
    assert_type(acp_worker.is_empty_diff(" \n"), bool)
    assert_type(acp_worker.capture_diff(workspace), str)

    cases = evaluation.TestCase.load_all(evaluation.TestCase.default_cases_dir())
    case = assert_type(cases, list[evaluation.TestCase])[0]
    assert_type(case.expected_output, str | None)
    assert_type(case.mock_response.content, str)
    context = evaluation.EvalContext(case, workspace, pathlib.Path(case.workspace_fixture()), reply)
    result = assert_type(evaluation.DiffNonemptyEvaluator().evaluate(context), evaluation.EvalResult)
    assert_type(result.score, float)
    scorecard = evaluation.Scorecard()
    scorecard.push(case.name, [result, evaluation.EvalResult.pass_("x", "")])
    assert_type(scorecard.render_table(), str)
    assert_type(evaluation.CaseScorecard(case.name, (result,)).mean_score(), float)
    config = evaluation.RunnerConfig("/usr/bin/true").with_model("m").with_timeout_ms(500)
    assert_type(config, evaluation.RunnerConfig)
    assert_type(config.model_override, str | None)
    assert_type(evaluation.default_evaluator_names(), list[str])


def check_mcp() -> None:
    server = mcp.McpServer()
    handler: Callable[[str], object] = lambda params: json.loads(params)
    server.register("echo", handler)
    assert_type(server.handle("echo", '{"ping": 1}'), str | None)
    assert_type(server.handle("missing", "{}"), str | None)
    assert_type(server.registered_methods(), list[str])
    assert_type(mcp.default_tool_definitions(), str)


async def answer(request: web.Request) -> web.Response:
    await request.read()
    if request.path == "/v1/models":
        return web.json_response({"data": [{"id": "served"}]})
    return web.json_response({"choices": [{"message": {"content": "hello"}}], "model": "served"})


async def awaited(future: Awaitable[T]) -> T:
    """Wraps an inference future in a coroutine, which is what TaskGroup.create_task wants."""
    return await future


async def check_inference() -> None:
    app = web.Application()
    app.router.add_route("*", "/{tail:.*}", answer)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    await web.SockSite(runner, listener).start()
    try:
        backend = inference.LocalVllmBackend("http://127.0.0.1:%d" % listener.getsockname()[1], "m")
        request = inference.ChatRequest().system("be brief").user("hi").with_max_tokens(64)
        assert_type(request.max_tokens, int | None)
        assert_type(request.messages, list[inference.Message])
        future = backend.complete(request)
        assert_type(future, asyncio.Future[inference.ChatReply])
        reply = assert_type(await future, inference.ChatReply)
        assert_type(reply.audit_string(backend.name()), str)
        assert_type(await backend.list_models(), list[inference.ModelInfo])
        registry = inference.BackendRegistry()
        async with asyncio.TaskGroup() as group:
            group.create_task(awaited(registry.register_vllm(backend)))
        assert_type(await registry.names(), list[str])
        assert_type(await registry.len(), int)
        assert_type(inference.LocalOllamaBackend.default_endpoints(), list[str])
    finally:
        await runner.cleanup()


def main() -> None:
    assert vorn.__all__ == ["frame", "harness", "core", "data", "tools", "inference", "coder", "eval",
                            "acp_worker", "mcp"]
    check_frame()
    check_mcp()
    check_panic_exception()
    with tempfile.TemporaryDirectory() as directory:
        workspace = pathlib.Path(directory)
        check_harness(str(workspace / "runs"))
        check_core(workspace)
        check_data(workspace)
        subprocess.run(["git", "init", "-q"], cwd=workspace, check=True)
        check_tools_and_coder(workspace)
        check_acp_worker_and_eval(workspace)
    asyncio.run(check_inference())
    print("usage checked", file=sys.stderr)


if __name__ == "__main__":
    main()
