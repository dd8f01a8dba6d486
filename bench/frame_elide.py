"""frame.elide and frame.verify_unit over a 64 MiB source against b3sum.

Minting an elision hashes the whole source and the selected range; verifying
it does the same again and returns a copy of the selection (a new 32 MiB bytes
object costs about as much as the hashing, as a slice in Python does). Both are timed
here, in process, over a 64 MiB source of random bytes with a selection of the
middle half, and their hashing throughput (bytes hashed per second: the source
plus the selection) is set against BLAKE3's own b3sum over the same bytes, read
from the page cache: single-threaded (--num-threads 1, what the module does)
and with b3sum's default threads. The raw CIDs of the unit are checked against
b3sum's digests first.
Run after scripts/build:  python3 bench/frame_elide.py [build-dir]
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
R = "bafyr4ifbdcohb6pdlhmn22xgpd6dpybzxvg4obem3ocwxzdjn5scxwdwfu"
SIZE = 64 << 20


def digest_of(cid_text):
    encoded = cid_text[1:].upper()
    binary = base64.b32decode(encoded + "=" * (-len(encoded) % 8))
    assert binary[:4] == b"\x01\x55\x1e\x20", cid_text
    return binary[4:].hex()


def best_seconds(fn, runs=7):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def b3sum(paths, threads):
    args = ["b3sum", "--no-names"] + (["--num-threads", str(threads)] if threads else []) + paths
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    if shutil.which("b3sum") is None:
        sys.exit("b3sum not found (Debian package b3sum)")
    sys.path.insert(0, os.path.join(build, "python"))
    from vorn_agent._vorn_agent import frame

    source = os.urandom(SIZE)
    start, end = SIZE // 4, 3 * SIZE // 4
    hashed = SIZE + (end - start)
    unit = frame.elide(source, start, end, R)
    assert frame.verify_unit(unit, source) == source[start:end]

    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as tmp:
        whole, middle = os.path.join(tmp, "source"), os.path.join(tmp, "selection")
        with open(whole, "wb") as f:
            f.write(source)
        with open(middle, "wb") as f:
            f.write(source[start:end])
        fields = json.loads(unit)
        assert b3sum([whole, middle], 1) == [digest_of(fields["source"]), digest_of(fields["elided"])]

        elide_s = best_seconds(lambda: frame.elide(source, start, end, R))
        verify_s = best_seconds(lambda: frame.verify_unit(unit, source))
        single_s = best_seconds(lambda: b3sum([whole, middle], 1))
        threaded_s = best_seconds(lambda: b3sum([whole, middle], None))

    gib = hashed / (1 << 30)
    print(f"64 MiB source, 32 MiB selection: {hashed >> 20} MiB hashed per call")
    print(f"{'':>28} {'ms':>8} {'GiB/s':>7}")
    for name, seconds in [("frame.elide", elide_s), ("frame.verify_unit", verify_s),
                          ("b3sum --num-threads 1", single_s), ("b3sum (default threads)", threaded_s)]:
        print(f"{name:>28} {seconds * 1e3:8.1f} {gib / seconds:7.2f}")
    print(f"ratio elide / b3sum single-threaded:  {single_s / elide_s:5.2f}   (above 1: ours is faster)")
    print(f"ratio verify / b3sum single-threaded: {single_s / verify_s:5.2f}")
    print(f"ratio elide / b3sum default threads:  {threaded_s / elide_s:5.2f}")


if __name__ == "__main__":
    main()
