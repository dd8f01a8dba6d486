"""A real task limit: the child moves itself into a fresh cgroup whose
pids.max lets it have only so many threads, chats, lifts the limit and chats
again. The first chat gives a reply or the ordinary error of a refused
thread, the second a reply, and the process ends normally."""
import os

import pytest

from host_run import run_child_cleanly, task_limited_group

CPUS = len(os.sched_getaffinity(0))
# The interpreter's thread, the runtime's (two blocking, one per CPU) and the transfer thread.
THREADS_OF_A_CHAT = 1 + 2 + CPUS + 1

CHAT_IN_GROUP = """
import os, sys
from host_child import *
group, base = sys.argv[1], sys.argv[2]
with open(os.path.join(group, "cgroup.procs"), "w") as procs:
    procs.write(str(os.getpid()))
backend = inference.LocalVllmBackend(base, "m")
first = chat(backend)
with open(os.path.join(group, "pids.max"), "w") as limit:
    limit.write("max")
report([first, chat(backend), module_threads()])
"""


@pytest.mark.parametrize("limit", sorted({2, 3, 2 + CPUS // 2, THREADS_OF_A_CHAT - 1, THREADS_OF_A_CHAT,
                                          THREADS_OF_A_CHAT + 4}))
def test_a_chat_under_a_task_limit_and_after_it_is_lifted(model_server, limit):
    with task_limited_group(limit) as group:
        if group is None:
            pytest.skip("no writable cgroup hierarchy with the pids controller")
        [[first, second, threads]] = run_child_cleanly(CHAT_IN_GROUP, group, model_server)
    if limit >= THREADS_OF_A_CHAT:
        assert first == ["ok", 10]
    else:
        kind, text = first
        assert kind == "RuntimeError" and text.startswith("complete: ")
        assert text.endswith("could not start a thread: Resource temporarily unavailable")
    assert second == ["ok", 10]
    assert threads == {"vorn-blocking": 2, "vorn-worker": CPUS, "vorn-http": 1}
