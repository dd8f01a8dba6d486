"""Restoring a recorded run from its head, against reading and hashing its files.

A session in a directory store records request/reply pairs (four journal
records each, as bench/session_records.py does); the writer is dropped and
the run is restored from its head in rounds: the chain walk over every
journal node, the run and root checks, the lock, the replay of every record
through the verifier (events admitted again, projections rendered and
requests replayed), and the resume record. The baseline opens, reads and
hashes (BLAKE3) every file of the same store once per round. Both in one
process, alternating which goes first. Reports the median journal records
per second of each and their ratio (0.5 or above is the goal).
Run after scripts/build:  python3 bench/restore_run.py [build-dir] [directory] [pairs]
The directory defaults to one inside the build directory; writing the run
takes a few minutes on a disk (every append is durable), less on /dev/shm.
"""
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    parent = sys.argv[2] if len(sys.argv) > 2 else build
    pairs = sys.argv[3] if len(sys.argv) > 3 else "25000"
    subprocess.run(["cmake", "--build", build, "--target", "session_bench"], check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "agent-harness", "session_bench")
    with tempfile.TemporaryDirectory(dir=parent) as tmp:
        out = subprocess.run([bench, "restore", tmp, pairs], check=True, capture_output=True, text=True).stdout
    rounds = [line.split() for line in out.splitlines()]
    ours = statistics.median(float(r[0]) for r in rounds)
    bare = statistics.median(float(r[1]) for r in rounds)
    print(f"{'records':>8} {'restored/s':>11} {'raw files/s':>12} {'ratio':>6}")
    print(f"{rounds[0][2]:>8} {ours:11.0f} {bare:12.0f} {ours / bare:6.2f}")


if __name__ == "__main__":
    main()
