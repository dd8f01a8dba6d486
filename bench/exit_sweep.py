"""Ways a process can end while the module is in use: a sweep for crashes,
aborts and hangs at the exit.

Each run is a fresh interpreter whose daemon thread (or 16 of them) loops on
one entry point while the main thread leaves 0 to 5 ms later (the delay
cycles over the runs of a cell). Cells are named entry/threads/leave/hook/fork:
- entry: the process's first awaitable call, 40 awaitables in flight, chats
  with a loopback model server, McpServer.handle with a plain handler, with
  cyclic garbage whose finalisers sleep (handle-gc), with a handler that gives
  up the lock (handle-io) or returns an object with a finaliser
  (handle-result-del); register() replacing handlers with finalisers
  (register-del) or that own an open file (register-file); servers dropped
  with such handlers (server-drop); tools search and patch, CSV ingest,
  Session writes, config loading. "+gc": another thread makes garbage with
  sleeping finalisers under a low collection threshold.
- leave: return, sys.exit(3), an uncaught exception, KeyboardInterrupt raised,
  SIGINT or SIGTERM sent to itself, os._exit(7).
- hook: an atexit callback registered before or after the import that calls
  the entry once, the import and the work both inside an atexit callback, or
  the work started from one.
- fork: os.fork or a multiprocessing "fork" Process from the main thread or a
  daemon thread, before the exit or inside an atexit callback registered
  before or after the import; the child chats, calls a handler, reports, and
  ends by os._exit or by returning.

A run passes when it ends with the status plain CPython gives for that way of
leaving (0, 3, 1, -2, -15, 7), within the timeout, without "Fatal Python
error", "terminate called", "uncaught panic" or "PanicException" on standard
error, without a worker call failing before the main thread began to leave,
and, where it forked, with the child reporting a successful chat and handler
calls. Prints per cell how many runs ended each way (marking the failures
that plain CPython shows as well), then one example per distinct failure:
standard error's tail and the command that runs the cell again.

    PYTHONPATH=build/python:build/test-modules python3 bench/exit_sweep.py [--runs 20] [--jobs 24]
        [--cells 'chats/*,*/os.fork/*'] [--root .] [--cores DIR] [--hang-stacks DIR] [--json FILE]

--list prints the cells; the default (every cell, 20 runs) takes about 10 minutes on 8 CPUs.
"""
import argparse
import collections
import concurrent.futures
import fnmatch
import json
import os
import pathlib
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# The child: argv[1] is the run's JSON (see Cell.config). It prints JSON lines
# ["hook", outcome], ["child", report], ["child-status", code] for the parent to
# judge, and "sweep: ..." lines on standard error for worker calls that failed
# before the main thread began to leave.
CHILD = r'''
import asyncio, atexit, functools, gc, json, os, signal, sys, threading, time

run = json.loads(sys.argv[1])
# "+gc": another daemon thread makes cyclic garbage with sleeping finalisers
# under a low collection threshold, so collections (and those finalisers) run
# inside the entry point's own allocations.
GC_PRESSURE = run["entry"].endswith("+gc")
run["entry"] = run["entry"].removesuffix("+gc")
ENTRY, THREADS, LEAVE, HOOK, FORK = run["entry"], run["threads"], run["leave"], run["hook"], run["fork"]
DELAY, BASE, WORK = run["delay_ms"] / 1000, run["base"], run["workdir"]
# Set as the main thread begins to leave: a worker call failing after that is
# the exit's ordinary refusal; before it, it is news.
leaving = False


def say(tag, value):
    # Straight to the descriptor: a forked child and a parked thread must not
    # share sys.stdout's buffer with the exit.
    os.write(1, (json.dumps([tag, value]) + "\n").encode())


def note(text):
    os.write(2, f"sweep: {text}\n".encode())


def outcome(call):
    try:
        value = call()
    except BaseException as error:  # a PanicException is no Exception
        return [type(error).__name__, str(error)[:300]]
    return ["ok", value]


def awaited(make):
    async def main():
        return await make()
    return asyncio.run(main())


vorn = None


def load():
    global vorn
    import vorn_agent._vorn_agent as module
    vorn = module


def request(size):
    return vorn.inference.ChatRequest().user("hi").with_max_tokens(size)


def plain_handler(params):
    return {"n": len(json.loads(params).get("xs", []))}


class Cyclic:
    """Garbage that only the collector frees, whose finaliser gives up the lock."""
    def __init__(self):
        self.me = self
        self.pad = [0] * 20

    def __del__(self):
        time.sleep(0.0005)


def gc_handler(params):
    made = [Cyclic() for _ in range(5)]
    return {"n": len(made)}


class Finalised:
    """A handler whose finaliser runs inside register(), when it is replaced."""
    pause = 0.001

    def __call__(self, params):
        return 1

    def __del__(self):
        time.sleep(self.pause)


class SlowFinalised(Finalised):
    pause = 0.3


class Dropped(dict):
    """A handler's result that the module drops after encoding it."""
    def __del__(self):
        time.sleep(0.001)


def result_handler(params):
    return Dropped(n=1)


def io_handler(params):
    time.sleep(0)  # gives up the lock inside the handler
    return {"n": 1}


def file_handler(log, params):
    return log.write(params)


class SlowFlush:
    """sys.stdout whose flush stalls once finalisation began."""
    def __init__(self, inner):
        self.inner = inner

    def write(self, text):
        return self.inner.write(text)

    def flush(self):
        if sys.is_finalizing():
            time.sleep(1)
        return self.inner.flush()


class Shared:
    pass


S = Shared()


def make_shared():
    S.registry = vorn.inference.BackendRegistry()
    S.backend = vorn.inference.LocalVllmBackend(BASE, "m")
    S.server = vorn.mcp.McpServer()
    S.server.register("m", {"handle-gc": gc_handler, "handle-io": io_handler,
                            "handle-result-del": result_handler}.get(ENTRY, plain_handler))
    # The runtime is made before the work starts, except where its making is what is swept.
    if ENTRY in ("in-flight", "chats") or FORK != "none":
        awaited(S.registry.names)


def workspace(i, files):
    folder = os.path.join(WORK, f"ws{i}")
    vorn.tools.apply_whole_files(folder, {f"src/f{n}.txt": "hello\nworld\n" * 20 for n in range(files)})
    return folder


PATCH = "--- a/src/f0.txt\n+++ b/src/f0.txt\n@@ -1,2 +1,2 @@\n-{0}\n+{1}\n world\n"


def setup(i):
    if ENTRY in ("tools-search", "tools-patch"):
        return workspace(i, 40 if ENTRY == "tools-search" else 1)
    if ENTRY == "data-ingest":
        path = os.path.join(WORK, f"t{i}.csv")
        with open(path, "w") as csv:
            csv.write("a,b,c\n" + "".join(f"{n},{n / 3},x{n}\n" for n in range(500)))
        return path, os.path.join(WORK, f"t{i}.db")
    if ENTRY == "session":
        return vorn.harness.Session(directory=os.path.join(WORK, f"store{i}"))
    if ENTRY == "core":
        path = os.path.join(WORK, f"vorn{i}.toml")
        with open(path, "w") as toml:
            toml.write('[[backends]]\nname = "local"\nendpoint = "http://127.0.0.1:1"\nmodel = "q"\ntiers = ["FAST"]\n')
        return path
    return None


def step(state):
    if ENTRY == "first-call":
        awaited(S.registry.names)
    elif ENTRY == "in-flight":
        awaited(lambda: asyncio.gather(*[S.registry.names() for _ in range(40)]))
    elif ENTRY == "chats":
        awaited(lambda: asyncio.gather(*[S.backend.complete(request(50_000)) for _ in range(4 if THREADS == 1 else 1)]))
    elif ENTRY in ("handle", "handle-gc", "handle-io", "handle-result-del"):
        for _ in range(20):
            S.server.handle("m", '{"xs": [1, 2, 3]}')
    elif ENTRY in ("register-del", "register-slowdel"):
        S.server.register("m", (SlowFinalised if ENTRY == "register-slowdel" else Finalised)())
        S.server.handle("m", "{}")
    elif ENTRY == "register-file":
        # The replaced handler owns an open file, closed (without the lock) as it is dropped.
        S.server.register("m", functools.partial(file_handler, open(os.path.join(WORK, "log"), "a")))
        S.server.handle("m", "{}")
    elif ENTRY == "server-drop":
        server = vorn.mcp.McpServer()
        server.register("m", Finalised())
        del server
    elif ENTRY == "tools-search":
        vorn.tools.search("hello", state)
    elif ENTRY == "tools-patch":
        vorn.tools.apply_patch(PATCH.format("hello", "hello, vorn"), state)
        vorn.tools.apply_patch(PATCH.format("hello, vorn", "hello"), state)
    elif ENTRY == "data-ingest":
        vorn.data.load_csv_to_sqlite(state[0], state[1], "t")
    elif ENTRY == "session":
        receipt = json.loads(state.record_request('{"model": "m", "messages": "hi"}', "openai"))
        reply = state.record_reply(receipt["id"], b"Hello!")
        state.record_model_message(reply, "Hello!")
        state.record_verdict(reply, "answer")
        state.record_outcome(reply, "deliver", "Hello!")
    elif ENTRY == "core":
        vorn.core.Config.load(state)
        vorn.core.Router().classify("please review this diff")
        vorn.core.Tier.parse("STANDARD")


def worker(state):
    try:
        while True:
            step(state)
    except Exception as error:
        if not leaving:
            note(f"worker error before the exit: {type(error).__name__}: {error}")
    except BaseException as error:
        note(f"worker error: {type(error).__name__}: {error}")


def make_garbage():
    while True:
        [Cyclic() for _ in range(2)]
        time.sleep(0.001)


def start_work():
    states = [setup(i) for i in range(THREADS)]
    for state in states:
        threading.Thread(target=worker, args=(state,), daemon=True).start()
    if GC_PRESSURE or ENTRY == "handle-gc":
        # Every finaliser gives the lock away; a short switch interval keeps
        # the threads that wait for it from starving the run into a timeout.
        sys.setswitchinterval(0.0005)
        gc.set_threshold(50, 5, 5)
    if GC_PRESSURE:
        threading.Thread(target=make_garbage, daemon=True).start()


def hook_step():
    say("hook", outcome(lambda: step(setup(99)) or "done"))


def work_from_atexit():
    global leaving
    leaving = True
    start_work()
    time.sleep(DELAY)


def import_in_atexit():
    global leaving
    leaving = True
    load()
    make_shared()
    start_work()
    time.sleep(DELAY)


# Fork: how/where/when/child-exit.
forked = threading.Event()


def in_child(child_exit):
    import faulthandler
    faulthandler.enable()
    server = vorn.mcp.McpServer()
    server.register("m", plain_handler)
    say("child", {"chat": outcome(lambda: len(awaited(lambda: S.backend.complete(request(10))).content)),
                  "handle": outcome(lambda: [server.handle("m", '{"xs": [1]}') for _ in range(3)])})
    if child_exit == "_exit":
        os._exit(0)


def fork_once():
    how, where, when, child_exit = FORK.split("/")
    if how == "mp":
        import multiprocessing
        process = multiprocessing.get_context("fork").Process(target=in_child, args=(child_exit,))
        process.start()
        forked.set()
        process.join()
        say("child-status", process.exitcode)
        return
    pid = os.fork()
    if pid == 0:
        in_child(child_exit)
        # A normal end: the main thread leaves the script (or its atexit
        # callback); a daemon thread returns, the process's last thread.
        if where == "main":
            raise SystemExit(0) if when == "before-exit" else ChildReturns()
        raise ChildReturns()
    forked.set()
    say("child-status", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))


class ChildReturns(Exception):
    pass


def fork_where():
    where = FORK.split("/")[1]
    if where == "main":
        try:
            fork_once()
        except ChildReturns:
            return
    else:
        def forking():
            try:
                fork_once()
            except ChildReturns:
                return
        threading.Thread(target=forking, daemon=True).start()
        if not forked.wait(10):
            note("the daemon thread did not fork")


def leave():
    global leaving
    leaving = True
    if LEAVE == "exit3":
        sys.exit(3)
    elif LEAVE == "raise":
        raise RuntimeError("the main thread leaves by an uncaught exception")
    elif LEAVE == "kbint":
        raise KeyboardInterrupt
    elif LEAVE in ("sigint", "sigterm"):
        os.kill(os.getpid(), signal.SIGINT if LEAVE == "sigint" else signal.SIGTERM)
        time.sleep(10)
    elif LEAVE == "os_exit":
        os._exit(7)
    elif LEAVE == "slow-flush":
        sys.stdout = SlowFlush(sys.stdout)


when = FORK.split("/")[2] if FORK != "none" else None
# Callbacks run last registered first: one registered before the import runs
# after the module's own has closed its exit gate.
if HOOK == "before":
    atexit.register(hook_step)
if when == "atexit-before-import":
    atexit.register(fork_where)
if HOOK == "import-in-atexit":
    atexit.register(import_in_atexit)
else:
    load()
    make_shared()
    if HOOK == "after":
        atexit.register(hook_step)
    if HOOK == "work-in-atexit":
        atexit.register(work_from_atexit)
    if when == "atexit-after-import":
        atexit.register(fork_where)
    if HOOK in ("none", "before", "after"):
        start_work()
    if when == "before-exit":
        fork_where()
    time.sleep(DELAY)
leave()
'''

ENTRIES = ["first-call", "in-flight", "chats", "handle", "handle-gc", "handle-io", "handle-result-del", "register-del",
           "register-file", "server-drop", "tools-search", "tools-patch", "data-ingest", "session", "core"]
GC_ENTRIES = ["first-call", "chats", "handle", "session", "data-ingest", "tools-search", "tools-patch", "core"]
# The status plain CPython gives for each way the main thread leaves (negative: the signal).
LEAVES = {"return": 0, "exit3": 3, "raise": 1, "kbint": -2, "sigint": -2, "sigterm": -15, "os_exit": 7,
          "slow-flush": 0}
HOOKS = ["before", "after", "import-in-atexit", "work-in-atexit"]
FORKS = [f"{how}/{where}/{when}/{child}" for how in ("os.fork", "mp") for where in ("main", "daemon")
         for when in ("before-exit", "atexit-before-import", "atexit-after-import") for child in ("_exit", "return")]
DELAYS_MS = (0, 1, 2, 3, 4, 5)
FATAL_SIGNS = ("Fatal Python error", "terminate called", "uncaught panic", "PanicException", "Segmentation fault")


def cell_names():
    """Every cell: each entry with each way of leaving; each entry with the
    atexit variants; each fork with chats (and handler calls) going on."""
    names = []
    for threads in (1, 16):
        names += [f"{entry}/{threads}/{leave}/none/none" for entry in ENTRIES for leave in LEAVES
                  if leave != "slow-flush"]
        names += [f"{entry}/{threads}/return/{hook}/none" for entry in ENTRIES for hook in HOOKS]
    names += [f"{entry}/1/return/none/{fork}" for entry in ("chats", "handle") for fork in FORKS]
    names += [f"{entry}+gc/16/{leave}/none/none" for entry in GC_ENTRIES for leave in ("return", "exit3")]
    names.append("register-slowdel/1/slow-flush/none/none")
    return names


def parse(name):
    entry, threads, leave, hook, *fork = name.split("/")
    return entry, int(threads), leave, hook, "/".join(fork)


# Failures that plain CPython shows too, in the same shape; the table marks them.
def as_cpython(name, signature):
    fork = parse(name)[4]
    if fork.startswith("os.fork/daemon") and fork.endswith("/return") and signature == "hang":
        # The child's last Python thread ends by pthread_exit, not exit(): the
        # module's threads keep it alive, as a daemon thread would in plain CPython.
        return "as CPython"
    return ""


def judge(name, status, out, err, hung):
    """The run's signature: "ok", or its failures joined by "; "."""
    entry, threads, leave, hook, fork = parse(name)
    if hung:
        return "hang"
    failures = []
    if status != LEAVES[leave]:
        failures.append(f"status {status} (want {LEAVES[leave]})")
    failures += [sign for sign in FATAL_SIGNS if sign in err]
    failures += sorted({" ".join(line.split(": ")[1:3]) for line in err.splitlines()
                        if line.startswith("sweep: worker error")})
    lines = [json.loads(line) for line in out.splitlines() if line.startswith("[")]
    said = collections.defaultdict(list)
    for tag, value in lines:
        said[tag].append(value)
    if hook in ("before", "after") and leave in ("return",):
        for kind, text in said["hook"] or [["none", "no report"]]:
            if kind != "ok" and not (hook == "before" and "interpreter is exiting" in text):
                failures.append(f"atexit step {kind}: {text[:60]}")
    if fork != "none":
        if not said["child"]:
            failures.append("no child report")
        for report in said["child"]:
            for what in ("chat", "handle"):
                kind, value = report[what]
                if kind != "ok":
                    failures.append(f"child {what} {kind}: {str(value)[:60]}")
        # None: the parent's exit reaped the child first (multiprocessing's own atexit join).
        failures += [f"child status {code}" for code in said["child-status"] if code not in (0, None)]
    return "; ".join(failures) or "ok"


def command_for(args, pattern, runs):
    return (f"PYTHONPATH={shlex.quote(os.environ.get('PYTHONPATH', ''))} {sys.executable} "
            f"{pathlib.Path(__file__).resolve()} --root {args.root} --cells {shlex.quote(pattern)} --runs {runs}"
            f" --jobs {args.jobs}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent),
                        help="the project's checkout (for tests/host)")
    parser.add_argument("--runs", type=int, default=20, help="runs per cell (default 20)")
    parser.add_argument("--jobs", type=int, default=24, help="runs at once (default 24)")
    parser.add_argument("--cells", default="*", help="comma-separated fnmatch patterns of cell names")
    parser.add_argument("--timeout", type=float, default=30, help="seconds before a run counts as hung")
    parser.add_argument("--servers", type=int, default=4, help="loopback model servers shared by the runs")
    parser.add_argument("--cores", help="keep core files of failed runs in this folder (ulimit -c unlimited)")
    parser.add_argument("--hang-stacks", help="before killing a hung run, write gdb's stacks of its processes here")
    parser.add_argument("--json", help="write every run's cell, delay, status, signature and stderr tail here")
    parser.add_argument("--delays", default=",".join(map(str, DELAYS_MS)),
                        help="comma-separated delays in ms that the runs of a cell cycle over")
    parser.add_argument("--list", action="store_true", help="print the cell names and stop")
    parser.add_argument("--show-child", action="store_true", help="print the child script and stop")
    args = parser.parse_args()
    delays = [float(d) for d in args.delays.split(",")]
    patterns = args.cells.split(",")
    names = [name for name in cell_names() if any(fnmatch.fnmatchcase(name, p) for p in patterns)]
    if args.list:
        print("\n".join(names))
        return
    if args.show_child:
        print(CHILD)
        return
    sys.path.insert(0, str(pathlib.Path(args.root) / "tests" / "host"))
    from host_run import child_environment, model_server

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="exit-sweep-"))
    if args.hang_stacks:
        pathlib.Path(args.hang_stacks).mkdir(parents=True, exist_ok=True)
    if args.cores:
        pathlib.Path(args.cores).mkdir(parents=True, exist_ok=True)
    environment = child_environment()
    kept_cores = collections.Counter()
    lock = threading.Lock()

    def allow_cores():
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    def run_one(name, index, base):
        entry, threads, leave, hook, fork = parse(name)
        delay = delays[index % len(delays)]
        workdir = tempfile.mkdtemp(dir=scratch)
        config = {"entry": entry, "threads": threads, "leave": leave, "hook": hook, "fork": fork,
                  "delay_ms": delay, "base": base, "workdir": workdir}
        child = subprocess.Popen([sys.executable, "-c", CHILD, json.dumps(config)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, env=environment, cwd=workdir,
                                 start_new_session=True, preexec_fn=allow_cores if args.cores else None)
        hung = False
        try:
            out, err = child.communicate(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            hung = True
            if args.hang_stacks:
                stacks = pathlib.Path(args.hang_stacks) / f"{name.replace('/', '_')}.{index}.txt"
                stacks.write_text(group_stacks(child.pid))
            os.killpg(child.pid, signal.SIGKILL)
            out, err = child.communicate()
        signature = judge(name, child.returncode, out, err, hung)
        core = pathlib.Path(workdir) / "core"
        if args.cores and signature != "ok" and core.exists():
            with lock:
                kept_cores[name] += 1
                keep = kept_cores[name] <= 3
            if keep:
                shutil.move(core, pathlib.Path(args.cores) / f"{name.replace('/', '_')}.{index}.core")
        shutil.rmtree(workdir, ignore_errors=True)
        return {"cell": name, "delay_ms": delay, "status": child.returncode, "signature": signature,
                "stderr": err[-1500:], "config": config}

    started = time.monotonic()
    results = collections.defaultdict(list)
    with contextlib_servers(model_server, args.servers) as bases, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        # Cells interleaved, so that every cell meets the same mix of load.
        work = [(name, index) for index in range(args.runs) for name in names]
        futures = [pool.submit(run_one, name, index, bases[n % len(bases)]) for n, (name, index) in enumerate(work)]
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            result = future.result()
            results[result["cell"]].append(result)
            if done % 500 == 0:
                print(f"... {done} of {len(work)} runs, {time.monotonic() - started:.0f} s", file=sys.stderr,
                      flush=True)
    shutil.rmtree(scratch, ignore_errors=True)

    print(f"{args.runs} runs per cell, {args.jobs} at once on {os.cpu_count()} CPUs, delays {args.delays} ms, "
          f"{time.monotonic() - started:.0f} s")
    width = max(map(len, names))
    examples = {}
    for name in names:
        counts = collections.Counter(r["signature"] for r in results[name])
        shown = ", ".join(f"{sig}: {count}" + (f" [{as_cpython(name, sig)}]" if as_cpython(name, sig) else "")
                          for sig, count in counts.most_common())
        print(f"{name:{width}}  {shown}")
        for result in results[name]:
            if result["signature"] != "ok":
                examples.setdefault((result["signature"], name if as_cpython(name, result["signature"]) else ""),
                                    result)
    for (signature, _), result in examples.items():
        print(f"\n=== {signature}  (first seen in {result['cell']}, delay {result['delay_ms']} ms)"
              f"{'  [' + as_cpython(result['cell'], signature) + ']' if as_cpython(result['cell'], signature) else ''}")
        print("rerun the cell:", command_for(args, result["cell"], 1000))
        print("that delay only:", command_for(args, result["cell"], 1000) + f" --delays {result['delay_ms']}")
        print("stderr tail:\n" + "\n".join(result["stderr"].splitlines()[-25:]))
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps([r for rs in results.values() for r in rs]))


def group_stacks(group):
    """Every thread's stack of every process in the process group `group` (gdb)."""
    texts = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            # The fields after the command's closing parenthesis: state, ppid, pgrp.
            if entry.name.isdigit() and int((entry / "stat").read_text().rpartition(")")[2].split()[2]) == group:
                dump = subprocess.run(["gdb", "-batch", "-p", entry.name, "-ex", "thread apply all bt 30"],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
                texts.append(f"--- process {entry.name}\n{dump.stdout}")
        except (OSError, ValueError, subprocess.SubprocessError):
            continue
    return "\n".join(texts)


class contextlib_servers:
    """Several model servers at once; yields their base URLs."""

    def __init__(self, model_server, count):
        self.managers = [model_server() for _ in range(count)]

    def __enter__(self):
        return [manager.__enter__() for manager in self.managers]

    def __exit__(self, *failure):
        for manager in self.managers:
            manager.__exit__(*failure)


if __name__ == "__main__":
    main()
