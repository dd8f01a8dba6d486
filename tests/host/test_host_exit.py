"""The interpreter exits while a daemon thread is inside the module: in the
process's first awaitable call (which starts the runtime, whose blocking
threads set up with the interpreter lock), in calls in flight on a runtime
already made, and in chats whose replies are being handed over. The main
thread returns 0 to 3 ms after starting the daemon thread, many times over,
so that the exit lands everywhere in those calls: every run ends with status
0, without a signal, an abort or a hang."""
import concurrent.futures

import pytest

from host_run import run_child

DELAYS_MS = (0, 1, 2, 3)
# Runs per delay: the first call crashed most runs before the exit gate; the
# others guard what already held.
RUNS_PER_DELAY = {"first call": 30, "calls in flight": 10, "chats": 10}
FATAL_SIGNS = ("Fatal Python error", "terminate called", "uncaught panic", "PanicException")

EXIT_DURING = """
import asyncio, sys, threading, time
from host_child import *
delay, scenario, base = float(sys.argv[1]) / 1000, sys.argv[2], sys.argv[3]
registry = inference.BackendRegistry()
backend = inference.LocalVllmBackend(base, "m")


async def first_call():
    await registry.names()


async def calls_in_flight():
    await asyncio.gather(*[registry.names() for _ in range(40)])


async def chats():
    while True:
        await asyncio.gather(*[backend.complete(request(50_000)) for _ in range(4)])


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
