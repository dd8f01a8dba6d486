"""Every first call that starts threads, with each of its thread starts
refused in turn (the preloaded seam): the call raises its submodule's
ordinary error or goes on without the thread, never panics or hangs, leaves
none of the threads it started behind, and the call after the last refused
start succeeds."""
import os
import re

import pytest

from host_run import run_child_cleanly, thread_fault_library

pytestmark = pytest.mark.skipif(thread_fault_library() is None, reason="libvorn_thread_fault.so is not built")

CPUS = len(os.sched_getaffinity(0))
REFUSED = "could not start a thread: Resource temporarily unavailable"

SWEEP = """
import os, pathlib, sys
from host_child import *
base, work = sys.argv[1], pathlib.Path(sys.argv[2])
SETUP
report(sweep_thread_starts(lambda: CALL))
"""

EVAL_CONTEXT = """
from vorn_agent._vorn_agent import acp_worker, eval as evaluation
case_dir = work / "case"
(case_dir / "workspace").mkdir(parents=True)
(case_dir / "workspace" / "a.txt").write_text("old\\n")
(case_dir / "case.toml").write_text('name = "c"\\ndescription = "d"\\nlanguage = "python"\\nprompt = "p"\\n'
                                    'evaluators = []\\nmock_response = ["x"]\\n')
diff = "--- a/a.txt\\n+++ b/a.txt\\n@@ -1 +1 @@\\n-old\\n+new\\n"
context = evaluation.EvalContext(evaluation.TestCase.load_dir(case_dir), case_dir / "workspace",
                                 case_dir / "workspace", acp_worker.TaskReply("m", "c", diff, False))
"""

SEARCH_TREE = """
from vorn_agent._vorn_agent import tools
root = work
for number in range(400):
    (root / f"{number}.txt").write_text(f"one\\nneedle {number}\\nthree\\n")
"""


def refusal(before, after=""):
    """The text of a call that a refused start failed: `before` (a pattern),
    the refusal, then `after`."""
    return "^" + before + re.escape(REFUSED) + re.escape(after) + "$"


def sent(kind, url):
    return rf"{kind} request failed: error sending request for url \({re.escape(url)}\): "


# (set-up in the child, the call, the texts of a call that a refused start
# failed (None: a refused start changes nothing), what the call gives once
# every thread started: "ok" or the pattern of its failure).
CALLS = {
    "vLLM complete": (
        "", "run(lambda: inference.LocalVllmBackend(base, 'm').complete(request())).content",
        [refusal("complete: "), refusal("complete: " + sent("vLLM", "BASE/v1/chat/completions"))], "ok"),
    "Ollama complete": (
        "", "run(lambda: inference.LocalOllamaBackend(base, 'm').complete(request())).content",
        [refusal("complete: "), refusal("complete: " + sent("Ollama", "BASE/api/chat"))], "ok"),
    "list_models": (
        "", "[model.id for model in run(inference.LocalVllmBackend(base, 'm').list_models)]",
        [refusal("list_models: "), refusal("list_models: " + sent("vLLM list_models", "BASE/v1/models"))], "ok"),
    # A name that only the system's resolver is left to look up, on threads of its own.
    "list_models of a name nobody knows": (
        "", "run(inference.LocalVllmBackend('http://nothing.invalid:1', 'm').list_models)",
        [refusal("list_models: "),
         refusal("list_models: " + sent("vLLM list_models", "http://nothing.invalid:1/v1/models")),
         refusal("list_models: " + sent("vLLM list_models", "http://nothing.invalid:1/v1/models")
                 + r"Could not resolve host: nothing\.invalid \([^;]*; the system's resolver: ", ")")],
        r"list_models: .* Could not resolve host: nothing\.invalid "),
    # The override answers: only a refused start makes discovery look further, in vain.
    "discover_strict": (
        "os.environ['OLLAMA_HOST'] = base", "run(lambda: inference.LocalOllamaBackend.discover_strict('m')).endpoint()",
        [refusal("discover_strict: "),
         r"^discover_strict: discover_strict: no reachable Ollama endpoint \(tried 6 candidates\)$"], "ok"),
    # Its awaitables have no failure of their own: the refusal is the bridge's, named by the operation.
    "BackendRegistry": ("registry = inference.BackendRegistry()", "run(registry.names)", [refusal("names: ")], "ok"),
    "tools.search": (
        SEARCH_TREE, "sorted((hit.path, hit.line_number, hit.line) for hit in tools.search('needle', str(root)))",
        None, "ok"),
    # Runs `git apply --check`, whose output it reads without threads of its own.
    "eval command": (EVAL_CONTEXT, "evaluation.DiffAppliesEvaluator().evaluate(context).details", None, "ok"),
}


@pytest.mark.parametrize("setup, call, refused, last", CALLS.values(), ids=CALLS.keys())
def test_each_refused_thread_start(model_server, tmp_path, setup, call, refused, last):
    script = SWEEP.replace("SETUP", setup).replace("CALL", call)
    # Name servers that do not answer cost a second a lookup at most.
    [steps] = run_child_cleanly(script, model_server, tmp_path, preload=True,
                                env={"VORN_HTTP_MAX_RETRIES": "0", "RES_OPTIONS": "timeout:1 attempts:1"})
    *failed, final = steps
    assert not final["fired"] and all(step["fired"] for step in failed)
    if last == "ok":
        assert final["outcome"][0] == "ok", final
    else:
        assert final["outcome"][0] == "RuntimeError" and re.match(last, final["outcome"][1]), final
    texts = [pattern.replace("BASE", re.escape(model_server)) for pattern in refused or []]
    for step in failed:
        if refused is None:
            assert step["outcome"] == final["outcome"], step
        else:
            kind, text = step["outcome"]
            assert kind == "RuntimeError" and any(re.match(pattern, text) for pattern in texts), step
        # The runtime starts all of its threads or none; searchers end with their search.
        threads = step["threads"]
        assert (threads.get("vorn-blocking", 0), threads.get("vorn-worker", 0)) in [(0, 0), (2, CPUS)], step
        assert "vorn-search" not in threads, step
    if refused is not None:
        # The sweep refused each of the runtime's threads.
        assert len(failed) >= 2 + CPUS
