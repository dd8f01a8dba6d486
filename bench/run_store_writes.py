"""Durable record writes per second of the run store against a bare C loop.

The store writes each record through a synced temporary file, moves it in
place without replacing anything and syncs the directory; the bare loop does
the least any durable write does (open, write, fsync, close, rename, directory
fsync) with the same records and names. Both run in one process, in
alternating rounds, in directories on the same file system. Reports the median
writes per second of each and their ratio (above 0.8 is the goal).
Run after scripts/build:  python3 bench/run_store_writes.py [build-dir] [directory] [record-bytes]
The directory defaults to one inside the build directory, on the disk the
worktree lives on; give /dev/shm to see the cost without the device.
"""
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WRITES_PER_ROUND = 200
ROUNDS = 11


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    parent = sys.argv[2] if len(sys.argv) > 2 else build
    record_bytes = sys.argv[3] if len(sys.argv) > 3 else "256"
    subprocess.run(["cmake", "--build", build, "--target", "run_store_bench"], check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "agent-harness", "run_store_bench")
    with tempfile.TemporaryDirectory(dir=parent) as tmp:
        out = subprocess.run([bench, tmp, str(WRITES_PER_ROUND), str(ROUNDS), record_bytes],
                             check=True, capture_output=True, text=True).stdout
    rounds = [tuple(float(x) for x in line.split()) for line in out.splitlines()]
    ours = statistics.median(r[0] for r in rounds)
    bare = statistics.median(r[1] for r in rounds)
    print(f"{'record bytes':>12} {'store writes/s':>15} {'bare writes/s':>14} {'ratio':>6}")
    print(f"{record_bytes:>12} {ours:15.0f} {bare:14.0f} {ours / bare:6.2f}")


if __name__ == "__main__":
    main()
