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
and, under callgrind when valgrind is present, the instructions of 10,000
binding calls and of 10,000 objects made and freed (repeatable counts, whatever
else the machine does).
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

COUNTED = """
import sys
from vorn_agent._vorn_agent import core, inference, mcp
what = sys.argv[1]
server = mcp.McpServer()
server.register("m", len)
core.Tier.parse("FAST")
if what == "calls":
    for _ in range(10_000):
        core.Tier.parse("FAST")
        server.handle("m", "[1, 2]")
elif what == "frees":
    for _ in range(10_000):
        held = mcp.McpServer()
        held.register("m", len)
        del held
        inference.ChatRequest()
"""


def run(pythonpath, *args, prefix=()):
    environment = {**os.environ, "PYTHONPATH": pythonpath}
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        environment.pop(name, None)
    return subprocess.run([*prefix, sys.executable, "-c", *args], env=environment, check=True, capture_output=True,
                          text=True).stdout


def instructions(pythonpath, what):
    """Instructions callgrind counts for the COUNTED script, minus those of
    the same script doing no calls (the interpreter's start and the import)."""
    counts = []
    with tempfile.TemporaryDirectory() as scratch:
        for variant in (what, "none"):
            out = pathlib.Path(scratch) / f"callgrind.{variant}"
            run(pythonpath, COUNTED, variant,
                prefix=("valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--trace-children=no"))
            summary = next(line for line in out.read_text().splitlines() if line.startswith("summary:"))
            counts.append(int(summary.split()[1]))
    return counts[0] - counts[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("baseline")
    parser.add_argument("candidate")
    parser.add_argument("--processes", type=int, default=40)
    parser.add_argument("--repeat", type=int, default=5)
    options = parser.parse_args()
    builds = {"baseline": options.baseline, "candidate": options.candidate}

    first = {name: [] for name in builds}
    for _ in range(options.processes):
        for name, path in builds.items():
            first[name].append(float(run(path, FIRST_CALL)))
    rows = {name: {"first call, us (median)": statistics.median(times)} for name, times in first.items()}
    with model_server() as base:
        for name, path in builds.items():
            for line in run(path, TIMED, base, str(options.repeat)).splitlines():
                key, value = line.split()
                rows[name][key] = float(value)
    if shutil.which("valgrind"):
        for name, path in builds.items():
            rows[name]["instructions, 10,000 calls"] = instructions(path, "calls")
            rows[name]["instructions, 10,000 frees"] = instructions(path, "frees")

    print(f"{'':32} {'baseline':>14} {'candidate':>14} {'ratio':>7}")
    for key in rows["baseline"]:
        old, new = rows["baseline"][key], rows["candidate"][key]
        print(f"{key:32} {old:14.1f} {new:14.1f} {new / old:7.3f}")


if __name__ == "__main__":
    main()
