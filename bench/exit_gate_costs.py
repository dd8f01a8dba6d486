"""What the module's handling of the interpreter's exit costs where no exit
happens: two builds of the module side by side, in one run.

For each build (a PYTHONPATH each, the first the baseline) it measures, in
child processes that alternate between the builds:
  - first call: wall time of a fresh process's first awaitable
    (`BackendRegistry().names()`, which starts the runtime's threads), from
    just before the call to its result; median of --processes runs;
  - chat: wall time of one completion against a loopback model server (a
    process of its own), best of --repeat rounds of 200 chats, per chat;
  - binding call: `Tier.parse("FAST")` and `McpServer.handle` with a
    Python handler, best of --repeat rounds, per call;
  - freeing: making and freeing an `McpServer` holding one handler, and a
    `ChatRequest`, best of --repeat rounds, per object;
and, under callgrind when valgrind is present, the instructions per binding
call and per object made and freed (repeatable counts, whatever else the
machine does).
    python3 bench/exit_gate_costs.py BASELINE_PYTHONPATH CANDIDATE_PYTHONPATH
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "host"))

from host_run import model_server  # noqa: E402

FIRST_CALL = """
import asyncio, time
from vorn_agent._vorn_agent import inference
registry = inference.BackendRegistry()
async def names():
    return await registry.names()
start = time.perf_counter()
asyncio.run(names())
print((time.perf_counter() - start) * 1e6)
"""

TIMED = """
import asyncio, sys, time, timeit
from vorn_agent._vorn_agent import core, inference, mcp
base, repeat = sys.argv[1], int(sys.argv[2])
backend = inference.LocalVllmBackend(base, "m")
server = mcp.McpServer()
server.register("m", len)


def made_and_freed():
    held = mcp.McpServer()
    held.register("m", len)


async def chats(count):
    for _ in range(count):
        await backend.complete(inference.ChatRequest().user("hi").with_max_tokens(10))


def per_chat():
    start = time.perf_counter()
    asyncio.run(chats(200))
    return (time.perf_counter() - start) / 200 * 1e6


def best(stmt, number):
    return min(timeit.repeat(stmt, number=number, repeat=repeat, globals=globals())) / number * 1e9


asyncio.run(chats(20))  # the runtime and a connection, made before timing
print("chat_us", min(per_chat() for _ in range(repeat)))
print("parse_ns", best("core.Tier.parse('FAST')", 200_000))
print("handle_ns", best("server.handle('m', '[1, 2]')", 100_000))
print("server_ns", best("made_and_freed()", 100_000))
print("request_ns", best("inference.ChatRequest()", 200_000))
"""

# The operations counted under callgrind, 10,000 times each.
COUNTED_OPERATIONS = {
    "Tier.parse": "core.Tier.parse('FAST')",
    "McpServer.handle": "server.handle('m', '[1, 2]')",
    "McpServer made and freed": "made_and_freed()",
    "ChatRequest made and freed": "inference.ChatRequest()",
}

COUNTED = """
import sys
from vorn_agent._vorn_agent import core, inference, mcp
server = mcp.McpServer()
server.register("m", len)


def made_and_freed():
    held = mcp.McpServer()
    held.register("m", len)


statement = sys.argv[1]
exec(statement)  # once before counting: one-time cells, caches
code = compile(statement, "<counted>", "exec")
for _ in range(int(sys.argv[2])):
    exec(code)
"""


def run(pythonpath, *args, prefix=()):
    # A fixed hash seed: the same dict layouts, so instruction counts repeat.
    environment = {**os.environ, "PYTHONPATH": pythonpath, "PYTHONHASHSEED": "0"}
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        environment.pop(name, None)
    return subprocess.run([*prefix, sys.executable, "-c", *args], env=environment, check=True, capture_output=True,
                          text=True).stdout


def instructions(pythonpath, statement):
    """Instructions per execution of `statement`, as callgrind counts them:
    those of the whole process, and those of the module's own code. 10,000
    executions less none, so the interpreter's start and the import drop
    out. The whole process's count also moves with where the interpreter's
    allocator and collector land, which the module's layout changes; its
    own code's count does not."""
    whole, own = [], []
    with tempfile.TemporaryDirectory() as scratch:
        for times in (10_000, 0):
            out = pathlib.Path(scratch) / f"callgrind.{times}"
            run(pythonpath, COUNTED, statement, str(times),
                prefix=("valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--trace-children=no"))
            summary = next(line for line in out.read_text().splitlines() if line.startswith("summary:"))
            whole.append(int(summary.split()[1]))
            listing = subprocess.run(["callgrind_annotate", "--threshold=100", str(out)], check=True,
                                     capture_output=True, text=True).stdout
            own.append(sum(int(line.split()[0].replace(",", "")) for line in listing.splitlines()
                           if "/_vorn_agent.cpython" in line))
    return (whole[0] - whole[1]) / 10_000, (own[0] - own[1]) / 10_000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("baseline")
    parser.add_argument("candidate")
    parser.add_argument("--processes", type=int, default=40)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--counts-only", action="store_true", help="only the instruction counts")
    options = parser.parse_args()
    builds = {"baseline": options.baseline, "candidate": options.candidate}
    rows = {name: {} for name in builds}

    if not options.counts_only:
        first = {name: [] for name in builds}
        for _ in range(options.processes):
            for name, path in builds.items():
                first[name].append(float(run(path, FIRST_CALL)))
        for name, times in first.items():
            rows[name]["first call, us (median)"] = statistics.median(times)
        with model_server() as base:
            for _ in range(2):  # each build twice, alternating
                for name, path in builds.items():
                    for line in run(path, TIMED, base, str(options.repeat)).splitlines():
                        key, value = line.split()
                        rows[name][key] = min(rows[name].get(key, float("inf")), float(value))
    if shutil.which("valgrind"):
        for name, path in builds.items():
            for operation, statement in COUNTED_OPERATIONS.items():
                whole, own = instructions(path, statement)
                rows[name][f"instructions, {operation}"] = whole
                rows[name][f"  {operation}: the module's own"] = own

    print(f"{'':42} {'baseline':>12} {'candidate':>12} {'ratio':>7}")
    for key in rows["baseline"]:
        old, new = rows["baseline"][key], rows["candidate"][key]
        print(f"{key:42} {old:12.1f} {new:12.1f} {new / old:7.3f}")


if __name__ == "__main__":
    main()
