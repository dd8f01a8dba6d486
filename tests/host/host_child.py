"""What the child processes of the host tests share: the calls under test
with their outcomes as plain values, the module's threads by name, and the
thread-start seam when it is preloaded. A child prints what the test checks
as one JSON line (report)."""
import asyncio
import collections
import ctypes
import json
import os
import time

from vorn_agent._vorn_agent import inference


def outcome(call):
    """["ok", value] or [the exception's type name, its text]."""
    try:
        value = call()
    except BaseException as error:  # a PanicException is no Exception, and must be seen too
        return [type(error).__name__, str(error)]
    return ["ok", value]


def run(make_awaitable):
    """Awaits `make_awaitable()` on a fresh event loop; gives its value."""
    async def awaiting():
        return await make_awaitable()
    return asyncio.run(awaiting())


def request(size=10):
    """A chat request whose reply from the model server is `size` bytes long."""
    return inference.ChatRequest().user("hi").with_max_tokens(size)


def chat(backend, size=10):
    """The outcome of one completion: ["ok", the reply's length] or the failure."""
    return outcome(lambda: len(run(lambda: backend.complete(request(size))).content))


def module_threads():
    """How many threads of each of the module's names ("vorn-…") the process has.
    A joined thread can still be listed for a moment while it ends, so the
    list is read once it no longer changes (or after 100 reads)."""
    listed = None
    for _ in range(100):
        previous, listed = listed, sorted(os.listdir("/proc/self/task"))
        if listed == previous:
            break
        time.sleep(0.002)
    names = collections.Counter()
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                name = comm.read().strip()
        except OSError:  # ended meanwhile
            continue
        if name.startswith("vorn-"):
            names[name] += 1
    return dict(names)


def vm_size():
    """The process's address space in bytes, as the kernel counts it against RLIMIT_AS."""
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))


class ThreadFault:
    """The preloaded seam that refuses the n-th thread start of the process."""

    def __init__(self):
        self.lib = ctypes.CDLL(None)

    def arm(self, nth, sticky=False):
        self.lib.vorn_thread_fault_arm(ctypes.c_size_t(nth), int(sticky))

    def disarm(self):
        self.lib.vorn_thread_fault_disarm()

    def fired(self):
        return bool(self.lib.vorn_thread_fault_fired())


def sweep_thread_starts(call, limit=100):
    """Runs `call()` with its 1st, 2nd, … thread start refused until a call
    starts no more threads than that. A refused start leaves nothing, so each
    call starts afresh, except that threads a call got before the refused one
    may stay (the runtime's, once all of them started): the count starts again
    from 1 after a call that left more of the module's threads than it found.
    One step per call: {"nth", "fired", "outcome", "threads"} (the module's
    threads after it)."""
    fault = ThreadFault()
    steps = []
    nth = 1
    while len(steps) < limit:
        before = module_threads()
        fault.arm(nth)
        result = outcome(call)
        fault.disarm()
        after = module_threads()
        steps.append({"nth": nth, "fired": fault.fired(), "outcome": result, "threads": after})
        if not fault.fired():
            break
        nth = 1 if after != before else nth + 1
    return steps


def report(value):
    print(json.dumps(value), flush=True)
