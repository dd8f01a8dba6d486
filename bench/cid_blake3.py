"""Throughput of naming raw bytes against BLAKE3's own b3sum, single-threaded.

Hashes the same 1 MiB and 256 MiB files (in the page cache) with our raw-CID
naming (the official C BLAKE3 compiled into the module, timed in process by
the cid_bench binary) and with `b3sum --num-threads 1` (best of several runs;
the 1 MiB file is named 256 times per b3sum call to amortise process start),
checks that both compute the same digest and prints the throughput ratio.
Run after scripts/build:  python3 bench/cid_blake3.py [build-dir]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASE32 = "abcdefghijklmnopqrstuvwxyz234567"


def digest_of_cid(text):
    """The 32 digest bytes of a profile CID text (b + base32 of 01 55 1e 20 digest)."""
    bits = "".join(format(BASE32.index(c), "05b") for c in text[1:])
    raw = int(bits[: len(bits) // 8 * 8], 2).to_bytes(len(bits) // 8, "big")
    assert raw[:4] == b"\x01\x55\x1e\x20", text
    return raw[4:36].hex()


def time_b3sum(path, copies, runs):
    best = None
    digest = None
    for _ in range(runs):
        start = time.perf_counter()
        out = subprocess.run(["b3sum", "--num-threads", "1", "--no-names"] + [path] * copies,
                             check=True, capture_output=True, text=True).stdout
        elapsed = time.perf_counter() - start
        digest = out.split()[0]
        best = elapsed if best is None else min(best, elapsed)
    return digest, best / copies


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    if shutil.which("b3sum") is None:
        sys.exit("b3sum not found (Debian package b3sum)")
    subprocess.run(["cmake", "--build", build, "--target", "cid_bench"], check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "agent-frame", "cid_bench")
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as tmp:
        print(f"{'size':>8} {'ours GiB/s':>11} {'b3sum GiB/s':>12} {'ratio':>6}")
        for size, copies, runs in ((1 << 20, 256, 7), (256 << 20, 1, 5)):
            path = os.path.join(tmp, f"data-{size}")
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            theirs_digest, theirs = time_b3sum(path, copies, runs)
            out = subprocess.run([bench, path, "2.0"], check=True, capture_output=True, text=True).stdout.split()
            ours = float(out[2])
            if digest_of_cid(out[0]) != theirs_digest:
                sys.exit(f"digest mismatch for {size} bytes: {out[0]} vs {theirs_digest}")
            gib = size / (1 << 30)
            label = f"{size >> 20} MiB"
            print(f"{label:>8} {gib / ours:11.2f} {gib / theirs:12.2f} {theirs / ours:6.2f}")
    print("ratio = our throughput / b3sum throughput (same digests checked)")


if __name__ == "__main__":
    main()
