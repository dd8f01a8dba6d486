"""A short tour of vorn_agent's native engine, run on a throw-away workspace."""
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile

import vorn_agent._vorn_agent as vorn
from vorn_agent._vorn_agent import acp_worker, coder, data, eval as evaluation, frame, harness, mcp, tools

# Run in a child process: restores a run and prints its new head.
RESTORE = """
import sys
from vorn_agent._vorn_agent import harness
print(harness.Session.restore(sys.argv[1], sys.argv[2], "local-session").head())
"""


def main():
    print("submodules:", ", ".join(vorn.__all__))

    # Event frame: a run's root, an event named by the CID of its canonical bytes,
    # and a unit that elides part of a source and verifies against it.
    root = frame.root("operator_prompt", b"fix the greeting", 0)
    root_id = frame.root_id(root)
    payload = json.loads(frame.root("operator_prompt", b"", 0))["content"]
    body = json.dumps({"root": root_id, "origin": "operator", "kind": "observation", "payload": payload,
                       "seq": 1, "sources": [], "depth": 0})
    event = frame.Event(body)
    print("event", event.id(), "canonical bytes:", len(event.canonical()))
    unit = frame.elide(b"hello world", 0, 5, root_id)
    print("unit", frame.unit_id(unit), "selects", frame.verify_unit(unit, b"hello world"))
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        workspace = root / "workspace"

        # Harness: a journalled run in a store directory. A request is recorded
        # before it is sent, and its bytes replay from the store alone; the
        # model's reply waits for a verdict before it is delivered.
        store = str(root / "runs")
        run = harness.Session(directory=store)
        receipt = json.loads(run.record_request('{"model":"local-model","messages":"fix the greeting"}', "openai"))
        print("request", receipt["bytes"])
        print("replays exactly:", run.replay(receipt["id"]) == receipt["bytes"].encode())
        # The model asks for a tool: its call is journalled before it runs, the
        # raw return as soon as it exists, and the message the model will see
        # after it.
        reply = run.record_reply(receipt["id"], b'{"tool_calls":[{"id":"c1"}]}')
        call = {"function": {"arguments": {"path": "src/main.rs"}, "name": "read_file"}, "id": "c1"}
        messages = [{"content": "fix the greeting", "role": "user"},
                    {"content": "", "role": "assistant", "tool_calls": [call]}]
        [invocation] = run.begin_tool_batch(reply, json.dumps([call]), json.dumps(messages))
        run.start_tool_call(invocation)
        run.record_tool_return(invocation, b'fn main() { println!("hello"); }')
        run.record_tool_delivery(invocation, json.dumps(
            {"content": 'fn main() { println!("hello"); }', "role": "tool", "tool_call_id": "c1"}))
        print("tool call", json.loads(run.tool_call(invocation))["state"])

        # The next request carries the tool's answer; the model's reply to it
        # waits for a verdict before it is delivered.
        messages.append({"content": 'fn main() { println!("hello"); }', "role": "tool", "tool_call_id": "c1"})
        receipt = json.loads(run.record_request(json.dumps({"model": "local-model", "messages": messages}), "openai"))
        reply = run.record_reply(receipt["id"], b"The greeting now says hello, vorn.")
        print("pending replies:", run.pending_replies() == [reply])
        run.record_model_message(reply, "The greeting now says hello, vorn.")
        run.record_verdict(reply, "answer")
        run.record_outcome(reply, "deliver", "The greeting now says hello, vorn.")
        head = run.head()
        del run  # lets go of the run's writer lock
        # Another process resumes the run from its head after verifying it.
        resumed = subprocess.run(
            [sys.executable, "-c", RESTORE, store, head], check=True, capture_output=True, text=True).stdout
        print("run head", head, "restored in a new process, head", resumed.strip())

        # Workspace tools: confined writes, search, a unified diff applied in place.
        written = tools.apply_whole_files(str(workspace), {
            "src/main.rs": 'fn main() {\n    println!("hello");\n}\n',
            "README.md": "# demo\n",
        })
        print("wrote", written)
        for hit in tools.search(r"println", str(workspace)):
            print("found", hit)
        tools.apply_patch(
            "--- a/src/main.rs\n+++ b/src/main.rs\n@@ -1,3 +1,3 @@\n fn main() {\n"
            '-    println!("hello");\n+    println!("hello, vorn");\n }\n',
            str(workspace))
        print("patched:", tools.read(str(workspace / "src/main.rs")).splitlines()[1].strip())

        # Coding worker: a prompt built from the task and the matching files, a task reply.
        prompt = coder.build_prompt(str(workspace), "fix the greeting in main")
        print("prompt includes", prompt.included_files)
        emission = coder.normalize_emission("FILE: src/main.rs\nfn main() {}\nEND-FILE\n")
        print("emission", emission)
        reply = acp_worker.TaskReply("local-model", "done", "", False)
        print("task reply", reply.to_json())

        # Tabular data: a CSV loaded into SQLite with inferred types, queried and summarised.
        csv_path = root / "scores.csv"
        csv_path.write_text("name,score\nada,91\nlin,78\nsam,85\n")
        report = data.load_csv_to_sqlite(str(csv_path), str(root / "demo.db"), "scores")
        print(report, [(c.name, c.dtype) for c in report.columns])
        print(data.query(str(root / "demo.db"), "SELECT name FROM scores WHERE score > 80 ORDER BY name"))
        print(data.summarize(str(root / "demo.db"), "scores"))

        # MCP method registry: handlers get their params as JSON text.
        server = mcp.McpServer()
        server.register("echo", lambda params: json.loads(params))
        print(server, server.handle("echo", '{"ping": 1}'))

        # Evaluation: each example case's mock response stands in for a model's
        # answer; it is applied to a copy of the case's workspace, the diff is
        # captured, and the evaluators that have a class judge the result.
        scorecard = evaluation.Scorecard()
        # The example cases ship inside the package.
        for case in evaluation.TestCase.load_all(evaluation.TestCase.default_cases_dir()):
            scorecard.push(case.name, run_case(case, root / "eval" / case.name))
        print(scorecard.render_table(), end="")
        print("all passed:", scorecard.all_passed())


def run_case(case, scratch):
    """Applies the case's mock response to a fresh workspace and runs its evaluators."""
    baseline = scratch / "baseline"
    workspace = scratch / "workspace"
    shutil.copytree(case.workspace_fixture(), baseline)
    shutil.copytree(case.workspace_fixture(), workspace)
    git = ["git", "-c", "user.name=demo", "-c", "user.email=demo@localhost"]
    subprocess.run(git + ["init", "-q"], cwd=workspace, check=True)
    subprocess.run(git + ["add", "-A"], cwd=workspace, check=True)
    subprocess.run(git + ["commit", "-q", "-m", "baseline"], cwd=workspace, check=True)

    emission = coder.normalize_emission(case.mock_response.content)
    if emission.is_unified_diff():
        tools.apply_patch(emission.as_unified_diff(), str(workspace))
    reply = acp_worker.TaskReply("mock", case.mock_response.content, acp_worker.capture_diff(workspace), True,
                                 emission.kind)
    ctx = evaluation.EvalContext(case, workspace, baseline, reply)
    classes = {"diff_nonempty": evaluation.DiffNonemptyEvaluator, "diff_applies": evaluation.DiffAppliesEvaluator,
               "rust_compiles": evaluation.RustCompilesEvaluator, "tests_pass": evaluation.TestsPassEvaluator,
               "pattern_match": evaluation.PatternMatchEvaluator}
    results = []
    for name in case.evaluators or evaluation.default_evaluator_names():
        if name in classes:
            results.append(classes[name]().evaluate(ctx))
        elif evaluation.evaluator_known(name):
            print(f"{case.name}: {name} runs only in native code")
    return results


if __name__ == "__main__":
    main()
