"""JSON parse and write speed against RapidJSON's DOM and Python's json module.

Makes two inputs, a 1 MB chat transcript and a 10 MB array of small objects,
then times, on each: our parse and compact sorted write, RapidJSON's DOM parse
(default flags, and with full-precision numbers and UTF-8 checking, which our
reader always does) and write, and Python's json.loads and
json.dumps(sort_keys=True, separators=(",", ":")). Prints best-of-N times and
the ratios the targets are about: parse within 1.5x of RapidJSON's DOM parse,
write faster than Python's sorted compact dumps.

Needs the normal build (scripts/build) and RapidJSON's headers (Debian package
rapidjson-dev, installed only for this benchmark):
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
        paths = {}
        for name, text in inputs.items():
            paths[name] = os.path.join(tmp, name + ".json")
            with open(paths[name], "w", encoding="utf-8") as f:
                f.write(text)

        binary = os.path.join(tmp, "json_bench")
        subprocess.run(
            ["g++", "-std=c++23", "-O2", "-DNDEBUG", "-I", ROOT, os.path.join(ROOT, "bench", "json_bench.cpp"),
             os.path.join(BUILD, "platform", "json", "libvorn_json.a"),
             os.path.join(BUILD, "platform", "text", "libvorn_text.a"), "-lfmt", "-o", binary],
            check=True)
        out = subprocess.run([binary, *paths.values()], check=True, capture_output=True, text=True).stdout
        times = {}
        for line in out.splitlines():
            path, operation, seconds = line.split()
            times[(os.path.basename(path)[:-5], operation)] = float(seconds)

        for name, text in inputs.items():
            repeat = 5 if len(text) > 4_000_000 else 15
            value = json.loads(text)
            times[(name, "python_loads")] = best(lambda: json.loads(text), 1, repeat)
            times[(name, "python_dumps_sorted")] = best(
                lambda: json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False), 1, repeat)

            mb = len(text.encode()) / 1e6
            print(f"{name} ({mb:.1f} MB)")
            for operation in ("vorn_parse", "rapidjson_parse", "rapidjson_parse_full_precision_utf8_checked",
                              "python_loads", "vorn_write", "rapidjson_write", "python_dumps_sorted"):
                seconds = times[(name, operation)]
                print(f"  {operation:<45} {seconds * 1e3:9.2f} ms  {mb / seconds:8.1f} MB/s")
            parse = times[(name, "vorn_parse")]
            write = times[(name, "vorn_write")]
            print(f"  parse ratio, ours / RapidJSON default:          {parse / times[(name, 'rapidjson_parse')]:.2f}")
            print(f"  parse ratio, ours / RapidJSON precise+checked:  "
                  f"{parse / times[(name, 'rapidjson_parse_full_precision_utf8_checked')]:.2f}")
            print(f"  parse ratio, ours / Python json.loads:          {parse / times[(name, 'python_loads')]:.2f}")
            print(f"  write ratio, ours / Python sorted dumps:        {write / times[(name, 'python_dumps_sorted')]:.2f}")
            print(f"  write ratio, ours / RapidJSON (unsorted):       {write / times[(name, 'rapidjson_write')]:.2f}")


if __name__ == "__main__":
    main()
