"""Canonical check and typed round trip against a Python DAG-CBOR codec and libcbor.

Builds records of about 256 B, 1 KiB, 4 KiB, 64 KiB, 1 MiB and 10 MiB (maps of
text, integers, floats, byte strings, CID links and a list of entries whose
texts are mostly ASCII with some accented letters and arrows), encodes them
with the PyPI package `dag-cbor`, and times on the same bytes:
- our canonical check against a plain libcbor streaming walk
  (bench/cbor_peer_walk.cpp, Debian package libcbor-dev) and, up to 4 KiB,
  against `dag_cbor.decode` (which refuses non-canonical input, so it is that
  codec's canonical check);
- up to 4 KiB, our typed round trip (check, read, write again, compare)
  against `dag_cbor.encode(dag_cbor.decode(b)) == b`.
A record's entry list is spliced from entries `dag-cbor` encoded one by one
(an array is its head followed by its elements), so large records cost little
to build; records up to 64 KiB are checked to decode and encode back to the
same bytes with `dag-cbor`, and every record passes our check before timing.
`dag-cbor` is installed only for this benchmark, into a private virtual
environment under the build directory.
Run after scripts/build:  python3 bench/cbor_check.py [build-dir]
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PYTHON_SIDE = textwrap.dedent(
    """
    import os, random, struct, sys, timeit
    import dag_cbor
    from multiformats import CID

    SIZES = (256, 1024, 4096, 65536, 1 << 20, 10 << 20)
    TIMED_IN_PYTHON = 4096  # the pure-Python codec is too slow for larger records

    def link(rng, codec):
        return CID.decode(bytes([1, codec, 0x1E, 0x20]) + rng.randbytes(32))

    def words(rng, n):
        return " ".join(rng.choice(["edit", "the", "file", "tool", "reply", "diff", "run", "é", "→"]) for _ in range(n))

    def entry(rng):
        return dag_cbor.encode({
            "role": rng.choice(["user", "assistant", "tool"]),
            "span": {"start": rng.randrange(1 << 16), "end": rng.randrange(1 << 16)},
            "source": link(rng, 0x55),
            "text": words(rng, rng.randrange(2, 12)),
            "final": rng.random() < 0.5,
        })

    def array_head(count):
        if count < 24:
            return bytes([0x80 | count])
        for info, width in ((24, 1), (25, 2), (26, 4)):
            if count < 1 << (8 * width):
                return bytes([0x80 | info]) + count.to_bytes(width, "big")
        raise ValueError(count)

    def record(rng, target, pool):
        value = {
            "kind": rng.choice(["request", "reply", "tool_call", "verdict"]),
            "seq": rng.randrange(1 << 20),
            "parents": sorted({link(rng, 0x71) for _ in range(2)}, key=bytes),
            "payload": link(rng, 0x55),
            "budget": {"tokens": rng.randrange(1 << 16), "ratio": rng.random(), "spent": -rng.randrange(1 << 10)},
            "nonce": rng.randbytes(32),
            "entries": [],
        }
        empty = dag_cbor.encode(value)
        marker = b"\\x67entries\\x80"
        assert empty.count(marker) == 1
        entries, size = [], len(empty)
        while size < target:
            entries.append(rng.choice(pool))
            size += len(entries[-1])
        at = empty.index(marker) + len(marker) - 1
        return empty[:at] + array_head(len(entries)) + b"".join(entries) + empty[at + 1:]

    def best_ns(fn, records, repeat=5):
        timer = timeit.Timer(lambda: [fn(r) for r in records])
        return min(timer.repeat(number=1, repeat=repeat)) * 1e9 / len(records)

    out_dir = sys.argv[1]
    rng = random.Random(7)
    pool = [entry(rng) for _ in range(512)]
    for target in SIZES:
        count = max(2, min(2000, (8 << 20) // target))
        records = [record(rng, target, pool) for _ in range(count)]
        with open(os.path.join(out_dir, f"records-{target}"), "wb") as f:
            for r in records:
                f.write(struct.pack("<I", len(r)) + r)
        if target <= 65536:
            assert all(dag_cbor.encode(dag_cbor.decode(r)) == r for r in records[:200])
        check = round_trip = "-"
        if target <= TIMED_IN_PYTHON:
            check = f"{best_ns(dag_cbor.decode, records[:200]):.1f}"
            round_trip = f"{best_ns(lambda r: dag_cbor.encode(dag_cbor.decode(r)) == r, records[:200]):.1f}"
        size = sum(map(len, records)) / len(records)
        print(target, f"{size:.0f}", check, round_trip, flush=True)
    """
)


def venv_python(build):
    venv = os.path.join(build, "bench-venv")
    python = os.path.join(venv, "bin", "python")
    if not os.path.exists(python):
        subprocess.run([sys.executable, "-m", "venv", venv], check=True)
    probe = subprocess.run([python, "-c", "import dag_cbor"], capture_output=True)
    if probe.returncode != 0:
        subprocess.run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "dag-cbor"], check=True)
    return python


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    python = venv_python(build)
    subprocess.run(["cmake", "--build", build, "--target", "cbor_bench"], check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "agent-frame", "cbor_bench")
    with tempfile.TemporaryDirectory() as tmp:
        walk = os.path.join(tmp, "cbor_peer_walk")
        subprocess.run(["g++", "-std=c++23", "-O2", "-DNDEBUG", "-o", walk,
                        os.path.join(ROOT, "bench", "cbor_peer_walk.cpp"), "-lcbor"], check=True)
        lines = subprocess.run([python, "-c", PYTHON_SIDE, tmp], check=True, capture_output=True,
                               text=True).stdout.split("\n")
        print(f"{'record':>10} {'check ns':>10} {'libcbor':>10} {'ratio':>6} {'dag-cbor':>9} {'ratio':>6}"
              f" {'round trip ns':>14} {'dag-cbor':>9} {'ratio':>6}")
        for line in filter(None, lines):
            target, size, their_check, their_round = line.split()
            records = os.path.join(tmp, f"records-{target}")
            out = subprocess.run([bench, records, "1.0"], check=True, capture_output=True, text=True).stdout.split()
            our_check, our_round = float(out[1]), float(out[2])
            libcbor = float(subprocess.run([walk, records, "1.0"], check=True, capture_output=True, text=True).stdout)
            python_side = "" if their_check == "-" else (
                f" {float(their_check):9.0f} {float(their_check) / our_check:6.0f}"
                f" {our_round:14.0f} {float(their_round):9.0f} {float(their_round) / our_round:6.0f}")
            print(f"{size + ' B':>10} {our_check:10.0f} {libcbor:10.0f} {libcbor / our_check:6.2f}{python_side}")
    print("ratio = peer time / our time on the same records (higher is faster for us); libcbor is a plain\n"
          "streaming walk of every item's head, with no canonical, structure or UTF-8 check")


if __name__ == "__main__":
    main()
