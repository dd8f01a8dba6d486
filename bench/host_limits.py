"""What the module does in a real process under a task limit, under an
address-space limit, and in forked children: a table, not a pass/fail.

Runs each case in a child interpreter against a loopback model server in a
process of its own (the helpers of tests/host):
- task limits (a pids cgroup's pids.max) 2..16: the first chat under the
  limit, and a chat after the limit is lifted;
- the soft RLIMIT_AS at the process's size plus 0..120 MiB on its first
  chat, and at its size less 40 and 100 MiB after a first 20 MB chat: the
  limited chat and one after the limit is lifted (20 MB replies);
- a bare os.fork() child, a multiprocessing Pool worker and a
  ProcessPoolExecutor worker (fork context) after a chat in the parent: what
  each did with the parent's backend and registry.
Also prints the CPUs the runtime starts a worker for, and the module's
threads after a chat. Run as root (the cgroups) after scripts/build:
    PYTHONPATH=build/python:build/test-modules python3 bench/host_limits.py
"""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "host"))

from host_run import ChildFailed, model_server, run_child, task_limited_group  # noqa: E402
from test_host_address_space import LIMITED_CHAT, REPLY  # noqa: E402
from test_host_fork import FORKS  # noqa: E402
from test_host_task_limit import CHAT_IN_GROUP  # noqa: E402

FIRST_CALL_OFFSETS_MIB = [0, 24, 40, 60, 80, 120]
AFTER_A_CHAT_OFFSETS_MIB = [-40, -100]

THREADS_AFTER_A_CHAT = """
import sys
from host_child import *
before = vm_size()
report([chat(inference.LocalVllmBackend(sys.argv[1], "m"), REPLY), module_threads(), vm_size() - before])
""".replace("REPLY", str(REPLY))


def said(outcome, base=""):
    """An outcome as one cell: ok (and the reply's length) or the failure,
    with the server's URL as <server>."""
    kind, value = outcome
    if kind == "ok":
        return f"ok ({value} bytes)" if isinstance(value, int) else f"ok: {value}"
    text = f"{kind}: {value}" if value else kind
    return text.replace(base, "<server>") if base else text


def ended(status):
    return "exit 0" if status == 0 else (f"signal {-status}" if status < 0 else f"exit {status}")


def run_case(script, *args, **options):
    """(how the process ended, its JSON lines); a hang is killed and said."""
    try:
        status, lines, _ = run_child(script, *args, **options)
    except ChildFailed:
        return "hung (killed after the timeout)", []
    return ended(status), lines


def print_table(title, header, rows):
    print(f"\n{title}")
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    for row in [header, ["-" * width for width in widths], *rows]:
        print("  " + " | ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())


def task_limits(base):
    rows = []
    for limit in range(2, 17):
        with task_limited_group(limit) as group:
            if group is None:
                print("\ntask limits: no writable cgroup hierarchy with the pids controller")
                return
            how, lines = run_case(CHAT_IN_GROUP, group, base)
        first, lifted = (said(lines[0][0], base), said(lines[0][1], base)) if lines else ("-", "-")
        rows.append([limit, first, lifted, how])
    print_table("task limit (pids.max; the process is one task)",
                ["pids.max", "first chat", "after lifting", "process"], rows)


def address_space(base):
    rows = []
    cases = [(False, offset) for offset in FIRST_CALL_OFFSETS_MIB]
    cases += [(True, offset) for offset in AFTER_A_CHAT_OFFSETS_MIB]
    for after_a_chat, offset in cases:
        how, lines = run_case(LIMITED_CHAT, base, after_a_chat, offset)
        *_, limited, lifted = [None, None, *lines]
        when = f"after a {REPLY // 10**6} MB chat" if after_a_chat else "first call"
        rows.append([when, f"{offset:+d} MiB", said(limited) if limited else "-", said(lifted) if lifted else "-", how])
    print_table(f"address-space limit (soft RLIMIT_AS at the process's size + offset; {REPLY // 10**6} MB replies)",
                ["call", "limit", "limited chat", "after lifting", "process"], rows)


def forks(base, silent):
    how, lines = run_case(FORKS, base, silent)
    rows = []
    for where, did in lines:
        if isinstance(did, dict):
            threads = ", ".join(f"{name} x{count}" for name, count in sorted(did["threads"].items()))
            rows.append([where, said(did["chat"]), said(did["names"]), said(did["probe"]), said(did["waited"]),
                         threads])
        else:
            rows.append([where, ended(did), "", "", "", ""])
    print_table(f"forked children (after a chat in the parent; the whole run: {how})",
                ["process", "chat with the parent's backend", "register + names in the parent's registry",
                 "discover_strict of a silent override", "wait_for(complete, 0.2 s) on a silent server",
                 "the module's threads"], rows)


def main():
    with model_server() as base, model_server("--silent") as silent:
        print(f"CPUs this process may run on (one runtime worker each): {len(os.sched_getaffinity(0))}")
        how, lines = run_case(THREADS_AFTER_A_CHAT, base)
        if lines:
            [[reply, threads, grown]] = lines
            print(f"the module's threads after a chat ({said(reply)}): "
                  + ", ".join(f"{name} x{count}" for name, count in sorted(threads.items())))
            print(f"the address space that first chat added: {grown >> 20} MiB", end="")
            # Most of it is the C library's per-thread malloc arenas, reserved 64 MiB at a time.
            how, lines = run_case(THREADS_AFTER_A_CHAT, base, env={"MALLOC_ARENA_MAX": "1"})
            print(f" ({lines[0][2] >> 20} MiB with MALLOC_ARENA_MAX=1)" if lines
                  else f" (with MALLOC_ARENA_MAX=1: {how})")
        else:
            print(f"a plain chat did not report: {how}")
        task_limits(base)
        address_space(base)
        forks(base, silent)


if __name__ == "__main__":
    main()
