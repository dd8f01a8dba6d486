"""The interpreter exits while a daemon thread is inside the module: in the
process's first awaitable call (which starts the runtime, whose blocking
threads set up with the interpreter lock), in calls in flight on a runtime
already made, in chats whose replies are being handed over, and in handlers
that the module calls (Python code run from the module's frames). The main
thread returns 0 to 3 ms after starting the daemon thread, many times over,
so that the exit lands everywhere in those calls: every run ends with status
0, without a signal, an abort or a hang. So do the exits that the module's
atexit callback does not see (an import while the callbacks run), finalisers
that the module runs on a daemon thread, and processes forked after the exit
began; and Ctrl-C still ends the process by SIGINT."""
import concurrent.futures
import signal

import pytest

from host_run import run_child, run_child_cleanly

DELAYS_MS = (0, 1, 2, 3)
# Runs per delay: the first call crashed most runs before the exit gate; the
# others guard what already held.
RUNS_PER_DELAY = {"first call": 30, "calls in flight": 10, "chats": 10, "handlers": 10}
FATAL_SIGNS = ("Fatal Python error", "terminate called", "uncaught panic", "PanicException")

EXIT_DURING = """
import asyncio, sys, threading, time
from host_child import *
from vorn_agent._vorn_agent import mcp
delay, scenario, base = float(sys.argv[1]) / 1000, sys.argv[2], sys.argv[3]
registry = inference.BackendRegistry()
backend = inference.LocalVllmBackend(base, "m")
server = mcp.McpServer()
server.register("m", lambda params: {"params": params})


async def first_call():
    await registry.names()


async def calls_in_flight():
    await asyncio.gather(*[registry.names() for _ in range(40)])


async def chats():
    while True:
        await asyncio.gather(*[backend.complete(request(50_000)) for _ in range(4)])


def handlers():
    while True:
        server.handle("m", "[1]")  # Python code called from the module's frames


if scenario == "handlers":
    threading.Thread(target=handlers, daemon=True).start()
else:
    if scenario != "first call":
        run(registry.names)  # the runtime is made before the daemon thread starts
    work = {"first call": first_call, "calls in flight": calls_in_flight, "chats": chats}[scenario]
    threading.Thread(target=lambda: asyncio.run(work()), daemon=True).start()
time.sleep(delay)
"""


@pytest.mark.parametrize("scenario", RUNS_PER_DELAY)
def test_exit_while_a_daemon_thread_is_in_the_module(model_server, scenario):
    runs = [delay for delay in DELAYS_MS for _ in range(RUNS_PER_DELAY[scenario])]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        ends = list(pool.map(lambda delay: run_child(EXIT_DURING, delay, scenario, model_server), runs))
    # A daemon thread's call may fail with the ordinary error of a call started
    # while the interpreter exits; nothing else may show.
    failed = [(delay, status, err[-2000:]) for delay, (status, _, err) in zip(runs, ends)
              if status != 0 or any(sign in err for sign in FATAL_SIGNS)]
    assert not failed, f"{len(failed)} of {len(runs)} runs failed; the first: {failed[0]}"


# The module first imported while the atexit callbacks run: CPython never runs
# the callback that would close the gate, so its threads meet finalisation
# under CPython's own rule, and park where it would end them.
IMPORTED_AT_EXIT = """
import atexit, asyncio, sys, threading, time
threads, delay = int(sys.argv[1]), float(sys.argv[2]) / 1000


def at_exit():
    from vorn_agent._vorn_agent import inference

    async def names():
        await inference.BackendRegistry().names()

    for _ in range(threads):
        threading.Thread(target=lambda: asyncio.run(names()), daemon=True).start()
    time.sleep(delay)


atexit.register(at_exit)
"""


def fatal_ends(script, runs):
    """Runs `script` with each argument list of `runs`, four at a time; gives
    the runs that did not end with status 0 and a clean standard error."""
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        ends = list(pool.map(lambda args: run_child(script, *args), runs))
    return [(args, status, err[-2000:]) for args, (status, _, err) in zip(runs, ends)
            if status != 0 or any(sign in err for sign in FATAL_SIGNS)]


def test_exit_of_a_module_imported_while_the_atexit_callbacks_run():
    runs = [(threads, delay) for threads, per_delay in ((1, 25), (16, 5)) for delay in DELAYS_MS
            for _ in range(per_delay)]
    failed = fatal_ends(IMPORTED_AT_EXIT, runs)
    assert not failed, f"{len(failed)} of {len(runs)} runs failed; the first: {failed[0]}"


# A Python finaliser that the module's own code runs on a daemon thread (a
# replaced handler, a freed server's handlers, a handler's result once
# encoded) gives up the lock while the main thread's finalisation, held open
# by a standard output that flushes slowly, goes on.
FINALISER_ON_A_DAEMON_THREAD = """
import sys, threading, time
from vorn_agent._vorn_agent import mcp
shape = sys.argv[1]


class SlowToFinalise:
    def __call__(self, params):
        return 1

    def __del__(self):
        time.sleep(0.3)


class SlowToFinaliseResult(dict):
    def __del__(self):
        time.sleep(0.3)


class FlushesSlowlyAtExit:
    def __init__(self, out):
        self.out = out

    def write(self, text):
        return self.out.write(text)

    def flush(self):
        if sys.is_finalizing():
            time.sleep(1)
        self.out.flush()


server = mcp.McpServer()
server.register("m", SlowToFinalise())
server.register("r", lambda params: SlowToFinaliseResult(answer=1))
started = threading.Event()


def work():
    global server
    started.set()
    if shape == "replaced":
        server.register("m", len)
    elif shape == "result":
        server.handle("r", "{}")
    else:
        server = None


threading.Thread(target=work, daemon=True).start()
started.wait()
time.sleep(0.05)
sys.stdout = FlushesSlowlyAtExit(sys.stdout)
"""


def test_a_finaliser_the_module_runs_on_a_daemon_thread_meets_the_exit():
    runs = [(shape,) for shape in ("replaced", "freed", "result") for _ in range(2)]
    failed = fatal_ends(FINALISER_ON_A_DAEMON_THREAD, runs)
    assert not failed, f"{len(failed)} of {len(runs)} runs failed; the first: {failed[0]}"


# Processes forked after the exit began (from an atexit callback registered
# before the import, so that it runs once the gate has closed) are processes
# of their own: their chats complete, the references they drop are released,
# and a child that goes on to exit normally, with a daemon thread chatting,
# ends cleanly.
FORKED_AFTER_THE_EXIT_BEGAN = """
import atexit, json, multiprocessing, os, resource, sys, threading
base, how = sys.argv[1], sys.argv[2]


def child_work():
    from host_child import chat, inference
    from vorn_agent._vorn_agent import mcp
    backend = inference.LocalVllmBackend(base, "m")
    server = mcp.McpServer()
    server.register("m", len)
    argument = '"' + "x" * 100_000 + '"'
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(1000):
        server.handle("m", argument)
    grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
    report({"how": how, "chat": chat(backend), "grown_mib": grown})
    return backend


def pooled():
    child_work()  # the backend stays in the worker


def fork_here(then_exit_normally=False):
    child = os.fork()
    if child == 0:
        backend = child_work()
        if not then_exit_normally:
            os._exit(0)
        from host_child import chat
        threading.Thread(target=lambda: [chat(backend) for _ in iter(int, 1)], daemon=True).start()
        return  # on into the rest of the exit, this child's own
    report({"how": how, "child status": os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])})


def from_a_daemon_thread(work):
    thread = threading.Thread(target=work, daemon=True)
    thread.start()
    thread.join()


def at_exit():
    context = multiprocessing.get_context("fork")
    if how == "Process":
        from_a_daemon_thread(lambda: (lambda p: (p.start(), p.join()))(context.Process(target=child_work)))
    elif how == "Pool":
        from_a_daemon_thread(lambda: context.Pool(1).apply(pooled))
    elif how == "os.fork from a daemon thread":
        from_a_daemon_thread(fork_here)
    else:
        fork_here(then_exit_normally=True)


def report(value):
    print(json.dumps(value), flush=True)


atexit.register(at_exit)  # before the import: it runs after the module's own callback
import vorn_agent._vorn_agent
"""

FORKS = ("Process", "Pool", "os.fork from a daemon thread", "os.fork in the callback")


@pytest.mark.parametrize("how", FORKS)
def test_a_process_forked_after_the_exit_began_is_its_own(model_server, how):
    status, lines, err = run_child(FORKED_AFTER_THE_EXIT_BEGAN, model_server, how)
    assert status == 0 and not any(sign in err for sign in FATAL_SIGNS), err[-2000:]
    [work] = [line for line in lines if "chat" in line]
    assert work["chat"] == ["ok", 10], work
    # The handle calls' 100 MB of arguments went back as they were dropped.
    assert work["grown_mib"] < 32, work
    if how.startswith("os.fork"):
        assert [line["child status"] for line in lines if "child status" in line] == [0]


# An uncaught KeyboardInterrupt ends the process by SIGINT, as CPython makes
# it, also when the blocking threads start meanwhile (here in an atexit
# callback registered after the import, which runs before the gate closes).
INTERRUPTED = """
import asyncio, atexit
from vorn_agent._vorn_agent import inference
atexit.register(lambda: asyncio.run(asyncio.wait_for(inference.BackendRegistry().names(), 5)))
raise KeyboardInterrupt
"""


def test_an_uncaught_keyboard_interrupt_ends_the_process_by_sigint():
    status, _, err = run_child(INTERRUPTED)
    assert status == -signal.SIGINT, err[-2000:]


# Awaitables started once the exit began fail at once, named by their operation.
STARTED_AFTER_THE_EXIT_BEGAN = """
import asyncio, atexit, json


def at_exit():
    from host_child import outcome, run
    registry, backend = inference.BackendRegistry(), inference.LocalVllmBackend("http://127.0.0.1:9", "m")
    calls = {"names": registry.names, "len": registry.len, "register_vllm": lambda: registry.register_vllm(backend),
             "list_models": backend.list_models}
    print(json.dumps({name: outcome(lambda: run(call)) for name, call in calls.items()}), flush=True)


atexit.register(at_exit)  # before the import: it runs after the module's own callback
from vorn_agent._vorn_agent import inference
"""


def test_awaitables_started_after_the_exit_began_fail_by_name():
    [failures] = run_child_cleanly(STARTED_AFTER_THE_EXIT_BEGAN)
    assert failures == {name: ["RuntimeError", f"{name}: the interpreter is exiting"]
                        for name in ("names", "len", "register_vllm", "list_models")}


# Once imported, the module imports nothing in its calls, on whatever thread
# they run: CPython 3.11 frees its import lock as it finalises, and a daemon
# thread that gave up the interpreter lock to wait for the import lock (a
# first import, often of json) can reach for it then and crash the process.
# An audit hook sees every import that is not already in sys.modules.
NO_IMPORTS_IN_CALLS = """
import asyncio, collections, sys, threading
from vorn_agent._vorn_agent import core, inference, mcp
server = mcp.McpServer()  # made where the program sets up, as the module expects
server.register("m", lambda params: {"params": params})
registry = inference.BackendRegistry()
inside, imports = threading.local(), []


def watch(event, args):
    if event == "import" and getattr(inside, "call", None):
        imports.append([inside.call, args[0]])


def call(name, function):
    inside.call = name
    try:
        return function()
    finally:
        inside.call = None


async def names():
    return await call("names", registry.names)


def work():
    call("handle", lambda: server.handle("m", "[1]"))
    call("a sequence argument", lambda: core.ProviderConfig("p", "c", [], env_pass=collections.UserList(["A"])))
    asyncio.run(names())


sys.addaudithook(watch)
thread = threading.Thread(target=work)
thread.start()
thread.join()
import json  # only now: the calls find it not yet imported
print(json.dumps(imports))
"""


def test_the_module_imports_nothing_in_its_calls():
    assert run_child_cleanly(NO_IMPORTS_IN_CALLS) == [[]]
