"""Processes forked from one that has chatted: a multiprocessing Pool worker,
a ProcessPoolExecutor worker (both of the fork context) and a bare os.fork()
child use the parent's backend and registry, start threads of their own, and
see calls to a server that never answers end by their deadlines; the parent
chats on afterwards. Forks while the parent's chats run leave children that
chat too. A process whose C library refuses the module's fork handlers
cannot import it."""
import pytest

from host_run import ATFORK_FAULT, preload_library, run_child_cleanly

FORKS = """
import asyncio, concurrent.futures, multiprocessing, os, sys
from host_child import *
base, silent = sys.argv[1], sys.argv[2]
backend, unanswered = inference.LocalVllmBackend(base, "m"), inference.LocalVllmBackend(silent, "m")
registry = inference.BackendRegistry()
# Discovery probes the override first, for at most its probe timeout.
os.environ["OLLAMA_HOST"] = silent


def work():
    registered = lambda: run(lambda: registry.register_vllm(backend)) or run(registry.names)
    return {"chat": chat(backend), "names": outcome(registered),
            "probe": outcome(lambda: run(lambda: inference.LocalOllamaBackend.discover_strict("m")).endpoint()),
            "waited": outcome(lambda: run(lambda: asyncio.wait_for(unanswered.complete(request()), 0.2))),
            "threads": module_threads()}


report(["parent", work()])
child = os.fork()
if child == 0:
    report(["os.fork", work()])
    os._exit(0)
report(["os.fork exit status", os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])])
context = multiprocessing.get_context("fork")
with context.Pool(1) as pool:
    report(["Pool", pool.apply(work)])
with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as executor:
    report(["ProcessPoolExecutor", executor.submit(work).result()])
report(["parent again", work()])
"""


def fixed_threads(threads):
    """The module's threads but the resolver's, which start as lookups need them."""
    return {name: count for name, count in threads.items() if name != "vorn-resolve"}


def test_forked_children_chat_with_what_the_parent_made(model_server, silent_server):
    lines = run_child_cleanly(FORKS, model_server, silent_server)
    assert [where for where, _ in lines] == ["parent", "os.fork", "os.fork exit status", "Pool",
                                             "ProcessPoolExecutor", "parent again"]
    done = dict(lines)
    assert done.pop("os.fork exit status") == 0
    parent_threads = fixed_threads(done["parent"]["threads"])
    assert parent_threads.keys() == {"vorn-blocking", "vorn-worker", "vorn-http"}
    for where, did in done.items():
        assert did["chat"] == ["ok", 10], where
        # The parent registered once before the forks; each child once more, in its copy.
        assert did["names"] == ["ok", ["vllm-local"] * (1 if where == "parent" else 2)], where
        # The probe's own deadline passes (another candidate may answer), and so does the caller's.
        kind, found = did["probe"]
        assert (kind == "RuntimeError" and found.endswith("no reachable Ollama endpoint (tried 6 candidates)")
                or kind == "ok" and found != silent_server), where
        assert did["waited"] == ["TimeoutError", ""], where
        # The child's threads are its own, as many as the parent's.
        assert fixed_threads(did["threads"]) == parent_threads, where


FORKS_WHILE_CHATTING = """
import asyncio, os, sys, threading
from host_child import *
backend = inference.LocalVllmBackend(sys.argv[1], "m")
registry = inference.BackendRegistry()
chatting = threading.Event()
done = threading.Event()


async def chats():
    while not done.is_set():
        await asyncio.gather(*[backend.complete(request(200_000)) for _ in range(4)],
                             registry.register_vllm(backend), registry.names())
        chatting.set()


busy = threading.Thread(target=lambda: asyncio.run(chats()))
busy.start()
chatting.wait()
statuses = []
for _ in range(10):
    child = os.fork()
    if child == 0:
        os._exit(0 if chat(backend) == ["ok", 10] and outcome(lambda: run(registry.names))[0] == "ok" else 1)
    statuses.append(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
done.set()
busy.join()
report([statuses, chat(backend)])
"""


def test_forks_while_the_parent_chats(model_server):
    [[statuses, after]] = run_child_cleanly(FORKS_WHILE_CHATTING, model_server)
    assert statuses == [0] * 10
    assert after == ["ok", 10]


# The seam refuses every pthread_atfork from now on; the process has no module
# yet, so the loading registers the module's parts against it. A second try
# loads nothing anew and fails the same way.
IMPORT_WITHOUT_FORK_HANDLERS = """
import ctypes, json
ctypes.CDLL(None).vorn_atfork_fault_arm()
seen = []
for _ in range(2):
    try:
        import vorn_agent._vorn_agent
        seen.append("imported")
    except ImportError as error:
        seen.append(str(error))
print(json.dumps(seen))
"""


@pytest.mark.skipif(preload_library(ATFORK_FAULT) is None, reason=f"{ATFORK_FAULT} is not built")
def test_the_import_fails_when_the_fork_handlers_cannot_register():
    [seen] = run_child_cleanly(IMPORT_WITHOUT_FORK_HANDLERS, preload=ATFORK_FAULT)
    assert seen == ["vorn_agent._vorn_agent could not register its fork handlers: Cannot allocate memory"] * 2
