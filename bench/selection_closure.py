"""The tool-exchange closure of a 10,000-message catalog, three ways.

A seed selection (the first tool call) is closed over the correlation ids it
shares with harness notices, each of which ties one tool exchange to the next
(chains of 500 exchanges). The engine's former closure repeats rounds over
every message until a round adds nothing (quadratic in the chain length); the
engine now groups the ids with a union-find once. A plain Python union-find
over the same messages is the outside reference. All three run in this one
invocation; the engine's two results are checked equal.
Run after scripts/build:
  python3 bench/selection_closure.py [build-dir] [messages] [chain]
"""
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROUNDS = 5


def python_closure(messages, chain):
    """Plain Python union-find closure of the same shape; returns seconds and size."""
    items = []
    for i in range(messages):
        exchange = i // 4
        kind = i % 4
        ids = set() if kind == 0 else {f"call-{exchange}"}
        if kind == 3 and (exchange + 1) % chain != 0:
            ids.add(f"call-{exchange + 1}")
        items.append((ids, kind == 3))
    start = time.perf_counter()
    parent = {}

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for ids, _ in items:
        for i in ids:
            parent.setdefault(i, i)
    for ids, joins in items:
        if joins and ids:
            first = find(next(iter(ids)))
            for i in ids:
                parent[find(i)] = first
    groups = {find(i) for i in items[1][0]}
    closed = {1} | {n for n, (ids, joins) in enumerate(items) if joins and ids and find(next(iter(ids))) in groups}
    return time.perf_counter() - start, len(closed)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    messages = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    chain = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    subprocess.run(["cmake", "--build", build, "--target", "selection_closure_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "agent-harness", "selection_closure_bench")
    out = subprocess.run([bench, str(messages), str(chain), str(ROUNDS)], check=True, capture_output=True,
                         text=True).stdout
    rows = [line.split() for line in out.splitlines()]
    rounds = statistics.median(float(r[0]) for r in rows)
    groups = statistics.median(float(r[1]) for r in rows)
    size = int(rows[0][2])
    py = [python_closure(messages, chain) for _ in range(ROUNDS)]
    assert all(s == size for _, s in py), (size, py)
    python = statistics.median(t for t, _ in py)
    print(f"{'messages':>8} {'closed':>6} {'rounds s':>10} {'union-find s':>12} {'python s':>10} "
          f"{'rounds/uf':>9} {'python/uf':>9}")
    print(f"{messages:>8} {size:>6} {rounds:10.4f} {groups:12.6f} {python:10.6f} "
          f"{rounds / groups:9.1f} {python / groups:9.2f}")


if __name__ == "__main__":
    main()
