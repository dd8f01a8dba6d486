"""JSON parse and write speed against RapidJSON, simdjson, yyjson, orjson and Python's json.

Makes the inputs: chat transcripts of 64 KB, 1 MB and 10 MB, arrays of small
objects of 1 MB and 10 MB and single objects of 1k, 10k, 100k and 1M keys,
then times on each:
- parse: ours, RapidJSON's DOM (default flags, and with full-precision numbers
  and UTF-8 checking, which our reader always does), simdjson's DOM (parser
  reused), yyjson (its document, no Python objects built), orjson.loads and
  json.loads;
- write: our compact write with sorted keys, of a value parsed anew before
  each timed write (so the write pays for ordering every object's keys),
  against orjson.dumps with sorted keys (from Python objects), yyjson's
  document write (unsorted), RapidJSON's write (unsorted) and Python's sorted
  compact dumps.
For each input the C++ side (ours, RapidJSON, simdjson) and the Python side
run by turns, a few turns each, and every operation keeps its best time: the
ratios then compare times taken under the same machine load. Prints the
times and the ratios (ours / theirs: below 1 means ours is faster), then a
summary of the paths with goals: parse against yyjson, sorted write against
orjson.

With --base REV, the JSON engine of another revision (its sources taken from
git and compiled on the side with the flags of the normal build) is timed by
turns too, and the summary shows its ratios beside this tree's.

Needs the normal build (scripts/build) and the peers (bench/install-peers):
    python3 bench/json_bench.py [--base main] [--only NAME ...]
"""
import argparse
import glob
import json
import os
import random
import subprocess
import sys
import tempfile
import timeit

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
PEERS_PYTHON = os.path.join(BUILD, "bench-venv", "bin", "python")

try:
    import orjson
    import yyjson
except ImportError:
    # The Python peers live in the benchmarks' own environment.
    if not os.path.exists(PEERS_PYTHON) or os.path.realpath(sys.prefix) == os.path.realpath(os.path.join(BUILD, "bench-venv")):
        sys.exit("install the peers first: bench/install-peers")
    os.execv(PEERS_PYTHON, [PEERS_PYTHON, *sys.argv])


def chat_transcript(target_bytes):
    rng = random.Random(11)
    words = ("the", "function", "returns", "a", "value", "when", "résumé", "naïve", "🙂", "error", "path",
             "src/main.rs", "let", "x", "=", "{", "}", "\"quoted\"", "tab\there", "line\nbreak", "über", "数据")
    messages = [{"role": "system", "content": "You are a careful coding assistant."}]
    size = 0
    turn = 0
    while size < target_bytes:
        turn += 1
        content = " ".join(rng.choice(words) for _ in range(rng.randint(20, 400)))
        if turn % 3 == 0:
            args = {"path": f"src/module_{turn}.rs", "line": turn, "context": rng.randint(0, 50),
                    "pattern": content[:40]}
            message = {"role": "assistant", "content": "",
                       "tool_calls": [{"id": f"call_{turn}", "type": "function",
                                       "function": {"name": "code_read", "arguments": json.dumps(args)}}]}
        elif turn % 3 == 1:
            message = {"role": "user", "content": content}
        else:
            message = {"role": "tool", "tool_call_id": f"call_{turn - 2}", "content": content,
                       "usage": {"input_tokens": rng.randint(10, 5000), "output_tokens": rng.randint(1, 900),
                                 "latency_s": rng.random() * 10}}
        messages.append(message)
        size += len(json.dumps(message))
    return {"model": "qwen2.5-coder:32b", "stream": True, "temperature": 0.2, "messages": messages}


def small_objects(target_bytes):
    rng = random.Random(12)
    items = []
    size = 0
    i = 0
    while size < target_bytes:
        item = {"id": i, "name": f"user_{i}", "active": i % 3 == 0, "score": round(rng.random() * 100, 3),
                "tags": ["a", "bb"] if i % 2 else [], "parent": None if i % 5 else i - 1, "delta": -rng.randint(0, 999)}
        items.append(item)
        size += len(json.dumps(item, separators=(",", ":"))) + 1
        i += 1
    return items


def wide_object(keys):
    rng = random.Random(keys)
    return {f"key_{rng.getrandbits(48):012x}_{i}": (i if i % 3 else f"v{i}") for i in range(keys)}


def best(stmt, number, repeat):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


# The flags the normal build compiles the engine with.
ENGINE_FLAGS = ["-O2", "-DNDEBUG", "-std=c++23", "-fPIC", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]


def build_bench(tmp, name, engine_objects, include_root):
    binary = os.path.join(tmp, name)
    subprocess.run(["g++", "-std=c++23", "-O2", "-DNDEBUG", "-I", include_root,
                    os.path.join(ROOT, "bench", "json_bench.cpp"), *engine_objects, "-lfmt", "-lsimdjson",
                    "-o", binary], check=True)
    return binary


def build_base_engine(tmp, revision):
    """The other revision's JSON and text sources, compiled as the normal build compiles them."""
    tree = os.path.join(tmp, "base")
    os.mkdir(tree)
    archive = subprocess.run(["git", "-C", ROOT, "archive", revision, "platform/json", "platform/text", "platform/meta"],
                             check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)
    objects = []
    for folder in ("json", "text"):
        for source in sorted(glob.glob(os.path.join(tree, "platform", folder, "*.cpp"))):
            objects.append(os.path.join(tmp, f"base-{folder}-{os.path.basename(source)}.o"))
            subprocess.run(["g++", *ENGINE_FLAGS, "-I", tree, "-c", source, "-o", objects[-1]], check=True)
    return tree, objects


def run_bench(binary, path, rounds, extra=(), prefix=""):
    out = subprocess.run([binary, *extra, "--rounds", str(rounds), path], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        _, operation, seconds = line.split()
        yield prefix + operation, float(seconds)


GOALS = (
    ("parse", "small_objects_1MB", "yyjson_parse", 1.2), ("parse", "small_objects_10MB", "yyjson_parse", 1.2),
    ("parse", "transcript_1MB", "yyjson_parse", 1.0), ("parse", "object_1k_keys", "yyjson_parse", 1.0),
    ("parse", "object_100k_keys", "yyjson_parse", 1.0),
    ("write", "transcript_64KB", "orjson_dumps_sorted", 1.0), ("write", "transcript_1MB", "orjson_dumps_sorted", 1.0),
    ("write", "transcript_10MB", "orjson_dumps_sorted", 1.0),
)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", help="a revision whose JSON engine is timed beside this tree's")
    parser.add_argument("--only", nargs="*", help="the inputs to time (all by default)")
    parser.add_argument("--turns", type=int, default=3, help="turns of the C++ and the Python side per input")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(BUILD, "platform", "json", "libvorn_json.a")):
        sys.exit("build first: scripts/build")
    inputs = {
        "transcript_64KB": lambda: json.dumps(chat_transcript(64 << 10), ensure_ascii=False, indent=1),
        "transcript_1MB": lambda: json.dumps(chat_transcript(1 << 20), ensure_ascii=False, indent=1),
        "transcript_10MB": lambda: json.dumps(chat_transcript(10 << 20), ensure_ascii=False, indent=1),
        "small_objects_1MB": lambda: json.dumps(small_objects(1 << 20), separators=(",", ":")),
        "small_objects_10MB": lambda: json.dumps(small_objects(10 << 20), separators=(",", ":")),
    }
    for keys, label in ((1000, "1k"), (10_000, "10k"), (100_000, "100k"), (1_000_000, "1M")):
        inputs[f"object_{label}_keys"] = lambda keys=keys: json.dumps(wide_object(keys), separators=(",", ":"))
    if args.only:
        inputs = {name: make for name, make in inputs.items() if name in args.only}
    with tempfile.TemporaryDirectory() as tmp:
        ours = build_bench(tmp, "json_bench", [os.path.join(BUILD, "platform", "json", "libvorn_json.a"),
                                               os.path.join(BUILD, "platform", "text", "libvorn_text.a")], ROOT)
        base = None
        if args.base:
            tree, objects = build_base_engine(tmp, args.base)
            base = build_bench(tmp, "json_bench_base", objects, tree)
        summary = {}
        for name, make in inputs.items():
            text = make()
            path = os.path.join(tmp, name + ".json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            large = len(text) > 4_000_000
            rounds = 4 if large else 10
            data = text.encode()
            value = json.loads(text)
            document = yyjson.Document(data)
            python_side = {
                "yyjson_parse": lambda: yyjson.Document(data),
                "orjson_loads": lambda: orjson.loads(data),
                "python_loads": lambda: json.loads(text),
                "orjson_dumps_sorted": lambda: orjson.dumps(value, option=orjson.OPT_SORT_KEYS),
                "yyjson_write": lambda: document.dumps(),
                "python_dumps_sorted": lambda: json.dumps(value, sort_keys=True, separators=(",", ":"),
                                                          ensure_ascii=False),
            }
            times = {}

            def keep(operation, seconds):
                times[operation] = min(times.get(operation, seconds), seconds)

            for _ in range(args.turns):
                for operation, seconds in run_bench(ours, path, rounds):
                    keep(operation, seconds)
                if base:
                    for operation, seconds in run_bench(base, path, rounds, ["--ours-only"], "base_"):
                        keep(operation, seconds)
                for operation, work in python_side.items():
                    work()
                    keep(operation, best(work, 1, rounds))

            mb = len(data) / 1e6
            print(f"{name} ({mb:.2f} MB)")
            operations = ["vorn_parse", *(["base_vorn_parse"] if base else []), "rapidjson_parse",
                          "rapidjson_parse_full_precision_utf8_checked", "simdjson_parse", "yyjson_parse",
                          "orjson_loads", "python_loads", "vorn_write", *(["base_vorn_write"] if base else []),
                          "orjson_dumps_sorted", "yyjson_write", "rapidjson_write", "python_dumps_sorted"]
            for operation in operations:
                seconds = times[operation]
                print(f"  {operation:<45} {seconds * 1e3:9.3f} ms  {mb / seconds:8.1f} MB/s")
            for side in ("", "base_") if base else ("",):
                parse = times[side + "vorn_parse"]
                write = times[side + "vorn_write"]
                who = "base" if side else "ours"
                for peer in ("rapidjson_parse", "rapidjson_parse_full_precision_utf8_checked", "simdjson_parse",
                             "yyjson_parse", "orjson_loads"):
                    print(f"  parse ratio, {who} / {peer:<44} {parse / times[peer]:.2f}")
                    summary[("parse", name, peer, side)] = parse / times[peer]
                for peer in ("orjson_dumps_sorted", "yyjson_write", "rapidjson_write", "python_dumps_sorted"):
                    print(f"  write ratio, {who} / {peer:<44} {write / times[peer]:.2f}")
                    summary[("write", name, peer, side)] = write / times[peer]
            if name.startswith("object_"):
                print(f"  parse cost per key: {times['vorn_parse'] / len(value) * 1e9:.1f} ns")

        print("\nPaths with goals (ours / peer; below 1 is faster)")
        print(f"  {'path':<6} {'input':<20} {'peer':<20} {'goal':>5} {'base':>6} {'ours':>6}")
        for kind, name, peer, goal in GOALS:
            if (kind, name, peer, "") not in summary:
                continue
            before = f"{summary[(kind, name, peer, 'base_')]:.2f}" if base else "-"
            print(f"  {kind:<6} {name:<20} {peer:<20} {goal:5.1f} {before:>6} {summary[(kind, name, peer, '')]:6.2f}")


if __name__ == "__main__":
    main()
