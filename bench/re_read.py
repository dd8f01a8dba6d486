"""Bytes per second of re-reading a packet in 16 KiB windows.

The session re-reads every window of a packet whose units each elide a 4 KiB
observation, journalling each read, against reading the sources each window
touches, hashing them with BLAKE3 and writing the window as the page's JSON
array of numbers, in one process over the same store contents. The session
hashes every touched source twice (once to read, once when the verifier
resolves the window again), builds the page twice (for the caller and for the
verifier's receipt index, which keys it by its text) and stores five records
per read; the pages dominate.
Run after scripts/build:
  python3 bench/re_read.py [build-dir] [units] [rounds]
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    units = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    subprocess.run(["cmake", "--build", build, "--target", "re_read_bench"], check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "agent-harness", "re_read_bench")
    out = subprocess.run([bench, str(units), str(rounds)], check=True, capture_output=True, text=True).stdout
    ours, bare, reads = out.split()
    print(f"{'units':>6} {'reads':>7} {'session MB/s':>13} {'bare MB/s':>10} {'ratio':>6}")
    print(f"{units:>6} {reads:>7} {float(ours) / 1e6:13.1f} {float(bare) / 1e6:10.1f} {float(ours) / float(bare):6.2f}")


if __name__ == "__main__":
    main()
