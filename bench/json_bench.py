"""JSON parse and write speed against RapidJSON, simdjson, yyjson, orjson and Python's json.

Makes the inputs: a 1 MB chat transcript, a 10 MB array of small objects and
single objects of 1k, 10k, 100k and 1M keys, then times in one run, on each:
- parse: ours, RapidJSON's DOM (default flags, and with full-precision numbers
  and UTF-8 checking, which our reader always does), simdjson's DOM (parser
  reused), yyjson (its document, no Python objects built), orjson.loads and
  json.loads;
- write: our compact write with sorted keys, of a value parsed anew before
  each timed write (so the write pays for ordering every object's keys),
  against orjson.dumps with sorted keys (from Python objects), yyjson's
  document write (unsorted), RapidJSON's write (unsorted) and Python's sorted
  compact dumps.
Prints best-of-N times and the ratios the goals are about (ours / theirs:
below 1 means ours is faster): parse within 1.0x of yyjson, sorted write at
least as fast as orjson.

Needs the normal build (scripts/build) and the peers (bench/install-peers):
    python3 bench/json_bench.py
"""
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


def main():
    if not os.path.exists(os.path.join(BUILD, "platform", "json", "libvorn_json.a")):
        sys.exit("build first: scripts/build")
    with tempfile.TemporaryDirectory() as tmp:
        inputs = {
            "transcript_1MB": json.dumps(chat_transcript(1 << 20), ensure_ascii=False, indent=1),
            "small_objects_10MB": json.dumps(small_objects(10 << 20), separators=(",", ":")),
        }
        for keys, label in ((1000, "1k"), (10_000, "10k"), (100_000, "100k"), (1_000_000, "1M")):
            inputs[f"object_{label}_keys"] = json.dumps(wide_object(keys), separators=(",", ":"))
        paths = {}
        for name, text in inputs.items():
            paths[name] = os.path.join(tmp, name + ".json")
            with open(paths[name], "w", encoding="utf-8") as f:
                f.write(text)

        binary = os.path.join(tmp, "json_bench")
        subprocess.run(
            ["g++", "-std=c++23", "-O2", "-DNDEBUG", "-I", ROOT, os.path.join(ROOT, "bench", "json_bench.cpp"),
             os.path.join(BUILD, "platform", "json", "libvorn_json.a"),
             os.path.join(BUILD, "platform", "text", "libvorn_text.a"), "-lfmt", "-lsimdjson", "-o", binary],
            check=True)
        out = subprocess.run([binary, *paths.values()], check=True, capture_output=True, text=True).stdout
        times = {}
        for line in out.splitlines():
            path, operation, seconds = line.split()
            times[(os.path.basename(path)[:-5], operation)] = float(seconds)

        for name, text in inputs.items():
            repeat = 5 if len(text) > 4_000_000 else 15
            data = text.encode()
            value = json.loads(text)
            document = yyjson.Document(data)
            times[(name, "yyjson_parse")] = best(lambda: yyjson.Document(data), 1, repeat)
            times[(name, "orjson_loads")] = best(lambda: orjson.loads(data), 1, repeat)
            times[(name, "python_loads")] = best(lambda: json.loads(text), 1, repeat)
            times[(name, "orjson_dumps_sorted")] = best(lambda: orjson.dumps(value, option=orjson.OPT_SORT_KEYS), 1,
                                                        repeat)
            times[(name, "yyjson_write")] = best(lambda: document.dumps(), 1, repeat)
            times[(name, "python_dumps_sorted")] = best(
                lambda: json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False), 1, repeat)

            mb = len(data) / 1e6
            print(f"{name} ({mb:.2f} MB)")
            for operation in ("vorn_parse", "rapidjson_parse", "rapidjson_parse_full_precision_utf8_checked",
                              "simdjson_parse", "yyjson_parse", "orjson_loads", "python_loads", "vorn_write",
                              "orjson_dumps_sorted", "yyjson_write", "rapidjson_write", "python_dumps_sorted"):
                seconds = times[(name, operation)]
                print(f"  {operation:<45} {seconds * 1e3:9.3f} ms  {mb / seconds:8.1f} MB/s")
            parse = times[(name, "vorn_parse")]
            write = times[(name, "vorn_write")]
            for peer in ("rapidjson_parse", "rapidjson_parse_full_precision_utf8_checked", "simdjson_parse",
                         "yyjson_parse", "orjson_loads"):
                print(f"  parse ratio, ours / {peer:<44} {parse / times[(name, peer)]:.2f}")
            for peer in ("orjson_dumps_sorted", "yyjson_write", "rapidjson_write", "python_dumps_sorted"):
                print(f"  write ratio, ours / {peer:<44} {write / times[(name, peer)]:.2f}")
            if name.startswith("object_"):
                keys = len(value)
                print(f"  parse cost per key: {parse / keys * 1e9:.1f} ns")


if __name__ == "__main__":
    main()
