"""Typed loads of stored journal nodes per second against a raw read and BLAKE3.

The typed load reads a record file bounded by the store's limit, hashes it
against its CID, checks it canonical, decodes it into its record, writes the
record again and compares the bytes; the raw loop opens, reads and closes the
same file and hashes its bytes. Both run in one process over the same 100,000
files of one run store (a mix of observations, replies, verdicts, tool
batches and tool slot changes), in alternating rounds. Reports the median
records per second of each and their ratio (0.5 or above is the goal).
Run after scripts/build:  python3 bench/typed_load.py [build-dir] [directory] [records]
The directory defaults to one inside the build directory; the files are read
from the page cache after the first round.
"""
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROUNDS = 7


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    parent = sys.argv[2] if len(sys.argv) > 2 else build
    records = sys.argv[3] if len(sys.argv) > 3 else "100000"
    subprocess.run(["cmake", "--build", build, "--target", "typed_load_bench"], check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "agent-harness", "typed_load_bench")
    with tempfile.TemporaryDirectory(dir=parent) as tmp:
        out = subprocess.run([bench, tmp, records, str(ROUNDS)], check=True, capture_output=True, text=True).stdout
    rounds = [tuple(float(x) for x in line.split()) for line in out.splitlines()]
    ours = statistics.median(r[0] for r in rounds)
    bare = statistics.median(r[1] for r in rounds)
    print(f"{'records':>8} {'typed loads/s':>14} {'raw reads/s':>12} {'ratio':>6}")
    print(f"{records:>8} {ours:14.0f} {bare:12.0f} {ours / bare:6.2f}")


if __name__ == "__main__":
    main()
