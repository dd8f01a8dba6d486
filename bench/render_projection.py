"""Time per request render of a 200-message, 1 MB projection, per renderer.

Our render reads and re-hashes every stored message, parses it, shapes the
messages for the provider and writes the sorted compact body. Python writes
the same body, already in memory, with json.dumps(sort_keys=True) in its
compact form: writing alone, so the ratio is an upper bound on our cost.
Both run in this one invocation.
Run after scripts/build:
  python3 bench/render_projection.py [build-dir] [rounds]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def python_dump_seconds(body, rounds):
    start = time.perf_counter()
    for _ in range(rounds):
        json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return (time.perf_counter() - start) / rounds


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    subprocess.run(["cmake", "--build", build, "--target", "render_bench"], check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "agent-harness", "render_bench")
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run([bench, tmp, str(rounds)], check=True, capture_output=True, text=True).stdout
        print(f"{'renderer':>22} {'body bytes':>10} {'ours ms':>8} {'json.dumps ms':>13} {'ratio':>6}")
        for line in out.splitlines():
            renderer, seconds, size = line.split()
            with open(os.path.join(tmp, renderer + ".json"), encoding="utf-8") as f:
                text = f.read()
            body = json.loads(text)
            # The same writer settings give back our bytes: the bodies compare equal.
            assert json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False) == text, renderer
            theirs = python_dump_seconds(body, rounds)
            ours = float(seconds)
            print(f"{renderer:>22} {int(size):>10} {ours * 1e3:8.2f} {theirs * 1e3:13.2f} {ours / theirs:6.2f}")


if __name__ == "__main__":
    main()
