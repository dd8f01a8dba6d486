"""The address space a process's first calls take, and how much of it the
module's threads hold: a table to choose an address-space limit by, not a
pass/fail.

Each row is a fresh child interpreter (the helpers of tests/host) that may run
on the CPUs given (os.sched_setaffinity, before the module is imported), with
MALLOC_ARENA_MAX unset or set, and makes these calls one after another:
- a chat with a 1 MB reply from a loopback model server in a process of its
  own (the first chat starts the runtime's workers and blocking threads and
  the transfer thread);
- list_models of a name only the system's resolver is left to look up (it
  starts a lookup thread; the lookup fails);
- tools.search of a workspace of 3000 small files (it starts searchers for
  the length of the call).
After each: VmPeak and VmSize (/proc/self/status), the module's threads by
name, and /proc/self/maps broken down into the C library's malloc arena heaps
(anonymous 64 MiB reservations at 64 MiB-aligned addresses), thread stacks
(an anonymous mapping behind a guard page, guard included), the main heap,
files mapped (the interpreter, the libraries) and the rest. Each row is run
--runs times; a cell gives the lowest and highest value seen.

Run after scripts/build, against the build on the path:
    PYTHONPATH=build/python python3 bench/thread_address_space.py [--cpus 8,4,2,1] [--arena-max unset,2,1] [--runs 3]
"""
import argparse
import os
import pathlib
import resource
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "host"))

from host_run import model_server, run_child  # noqa: E402

REPLY = 1_000_000
SEARCH_FILES = 3000

CHILD = """
import os, sys, tempfile
cpus = int(sys.argv[2])
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cpus])
from host_child import *
from vorn_agent._vorn_agent import tools

HEAP = 64 << 20  # the reservation of one arena heap on 64-bit

def status():
    with open("/proc/self/status") as lines:
        return {line.split(":")[0]: int(line.split()[1]) << 10 for line in lines
                if line.startswith(("VmPeak:", "VmSize:"))}

def maps():
    with open("/proc/self/maps") as lines:
        for line in lines:
            fields = line.split()
            start, end = (int(address, 16) for address in fields[0].split("-"))
            yield start, end, fields[1], fields[5] if len(fields) > 5 else ""

def parts():
    mapped = list(maps())
    arenas = stacks = heap = files = other = 0
    arena_count = stack_count = 0
    i = 0
    while i < len(mapped):
        start, end, mode, name = mapped[i]
        if not name and start % HEAP == 0:
            # An arena heap: the part in use, then the rest reserved, 64 MiB in all.
            j, reach = i, end
            while j + 1 < len(mapped) and not mapped[j + 1][3] and mapped[j + 1][0] == reach and reach - start < HEAP:
                j += 1
                reach = mapped[j][1]
            if reach - start == HEAP:
                arenas += HEAP
                arena_count += 1
                i = j + 1
                continue
        if (not name and mode == "---p" and end - start <= 64 << 10 and i + 1 < len(mapped)
                and not mapped[i + 1][3] and mapped[i + 1][0] == end and mapped[i + 1][2] == "rw-p"):
            stacks += mapped[i + 1][1] - start
            stack_count += 1
            i += 2
            continue
        if name == "[heap]":
            heap += end - start
        elif name.startswith("/"):
            files += end - start
        else:
            other += end - start
        i += 1
    return {"arenas": [arena_count, arenas], "stacks": [stack_count, stacks], "heap": heap, "files": files,
            "other": other}

def measure(step, result):
    report({"step": step, "result": result, "threads": module_threads(), **status(), **parts()})

measure("imported", ["ok", None])
backend = inference.LocalVllmBackend(sys.argv[1], "m")
measure("first chat", chat(backend, REPLY))
measure("+ unknown name", outcome(lambda: run(inference.LocalVllmBackend("http://nothing.invalid:1", "m").list_models)
                                  and None))
with tempfile.TemporaryDirectory() as root:
    for n in range(SEARCH_FILES):
        os.makedirs(f"{root}/d{n // 100}", exist_ok=True)
        with open(f"{root}/d{n // 100}/f{n}.txt", "w") as file:
            file.write("hay\\n" * 50 + ("needle\\n" if n % 300 == 0 else ""))
    measure("+ search", outcome(lambda: len(tools.search("needle", root))))
""".replace("REPLY", str(REPLY)).replace("SEARCH_FILES", str(SEARCH_FILES))


def mib(value):
    return f"{value / 2**20:.0f}"


def span(values, show=mib):
    low, high = show(min(values)), show(max(values))
    return low if low == high else f"{low}-{high}"


def threads_cell(threads):
    short = {"vorn-worker": "w", "vorn-blocking": "b", "vorn-http": "h", "vorn-resolve": "r", "vorn-search": "s"}
    return " ".join(f"{count}{short.get(name, name)}" for name, count in sorted(threads.items())) or "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cpus", default="8", help="comma-separated CPU counts (at most the ones this process has)")
    parser.add_argument("--arena-max", default="unset,2,1", help="comma-separated MALLOC_ARENA_MAX values, or unset")
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    have = len(os.sched_getaffinity(0))
    import vorn_agent._vorn_agent as module
    stack = resource.getrlimit(resource.RLIMIT_STACK)[0]
    print(f"module: {module.__file__}\nCPUs this process may run on: {have}; RLIMIT_STACK (thread stacks): "
          f"{'unlimited' if stack == resource.RLIM_INFINITY else mib(stack) + ' MiB'}")
    print("threads: w worker, b blocking, h transfer, r resolver lookup, s searcher; sizes in MiB; "
          "arenas and stacks as count/MiB")
    header = ["CPUs", "ARENA_MAX", "after", "threads", "VmPeak", "VmSize", "arenas", "stacks", "heap", "files",
              "other", "call"]
    rows = []
    with model_server() as base:
        for cpus in [min(int(c), have) for c in options.cpus.split(",")]:
            for arena_max in options.arena_max.split(","):
                env = {} if arena_max == "unset" else {"MALLOC_ARENA_MAX": arena_max}
                runs = []
                for _ in range(options.runs):
                    status, lines, err = run_child(CHILD, base, cpus, env=env)
                    if status != 0 or not lines:
                        print(f"{cpus} CPUs, MALLOC_ARENA_MAX={arena_max}: the child ended with {status}\n{err}")
                        continue
                    runs.append(lines)
                for steps in zip(*runs):
                    def sizes(key):
                        return span([step[key] for step in steps])

                    def counted(key):
                        counts, sizes_of = zip(*(step[key] for step in steps))
                        return span(counts, str) + "/" + span(sizes_of)

                    rows.append([cpus, arena_max, steps[0]["step"],
                                 span([threads_cell(step["threads"]) for step in steps], str),
                                 sizes("VmPeak"), sizes("VmSize"), counted("arenas"), counted("stacks"),
                                 sizes("heap"), sizes("files"), sizes("other"),
                                 span([str(step["result"][0]) for step in steps], str)])
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    for row in [header, ["-" * width for width in widths], *rows]:
        print("  " + " | ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
