"""Canonical check and typed round trip against a Python DAG-CBOR codec.

Builds journal-sized records (about 200 B, 1 KiB and 4 KiB: maps of text,
integers, floats, byte strings, CID links and nested entry lists), encodes them
with the PyPI package `dag-cbor`, and times on the same bytes:
- our canonical check against `dag_cbor.decode` (which refuses non-canonical
  input, so it is that codec's canonical check) and against a plain libcbor
  streaming walk (bench/cbor_peer_walk.cpp, Debian package libcbor-dev);
- our typed round trip (check, read, write again, compare) against
  `dag_cbor.encode(dag_cbor.decode(b)) == b`.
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

    def link(rng, codec):
        return CID.decode(bytes([1, codec, 0x1E, 0x20]) + rng.randbytes(32))

    def words(rng, n):
        return " ".join(rng.choice(["edit", "the", "file", "tool", "reply", "diff", "run", "é", "→"]) for _ in range(n))

    def record(rng, target):
        value = {
            "kind": rng.choice(["request", "reply", "tool_call", "verdict"]),
            "seq": rng.randrange(1 << 20),
            "parents": sorted({link(rng, 0x71) for _ in range(2)}, key=bytes),
            "payload": link(rng, 0x55),
            "budget": {"tokens": rng.randrange(1 << 16), "ratio": rng.random(), "spent": -rng.randrange(1 << 10)},
            "nonce": rng.randbytes(32),
            "entries": [],
        }
        while len(dag_cbor.encode(value)) < target:
            value["entries"].append({
                "role": rng.choice(["user", "assistant", "tool"]),
                "span": {"start": rng.randrange(1 << 16), "end": rng.randrange(1 << 16)},
                "source": link(rng, 0x55),
                "text": words(rng, rng.randrange(2, 12)),
                "final": rng.random() < 0.5,
            })
        return dag_cbor.encode(value)

    def best_ns(fn, records, repeat=5):
        timer = timeit.Timer(lambda: [fn(r) for r in records])
        return min(timer.repeat(number=1, repeat=repeat)) * 1e9 / len(records)

    out_dir, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(7)
    for target in (200, 1024, 4096):
        records = [record(rng, target) for _ in range(count)]
        with open(os.path.join(out_dir, f"records-{target}"), "wb") as f:
            for r in records:
                f.write(struct.pack("<I", len(r)) + r)
        check = best_ns(dag_cbor.decode, records)
        round_trip = best_ns(lambda r: dag_cbor.encode(dag_cbor.decode(r)) == r, records)
        assert all(dag_cbor.encode(dag_cbor.decode(r)) == r for r in records)
        size = sum(map(len, records)) / len(records)
        print(target, f"{size:.0f}", f"{check:.1f}", f"{round_trip:.1f}")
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
        lines = subprocess.run([python, "-c", PYTHON_SIDE, tmp, "2000"], check=True, capture_output=True,
                               text=True).stdout.split("\n")
        print(f"{'record':>8} {'check ns':>9} {'libcbor':>8} {'ratio':>6} {'dag-cbor':>9} {'ratio':>6}"
              f" {'round trip ns':>14} {'dag-cbor':>9} {'ratio':>6}")
        for line in filter(None, lines):
            target, size, their_check, their_round = line.split()
            out = subprocess.run([bench, os.path.join(tmp, f"records-{target}"), "1.0"], check=True,
                                 capture_output=True, text=True).stdout.split()
            our_check, our_round = float(out[1]), float(out[2])
            records = os.path.join(tmp, f"records-{target}")
            libcbor = float(subprocess.run([walk, records, "1.0"], check=True, capture_output=True, text=True).stdout)
            print(f"{size + ' B':>8} {our_check:9.0f} {libcbor:8.0f} {libcbor / our_check:6.2f}"
                  f" {float(their_check):9.0f} {float(their_check) / our_check:6.0f}"
                  f" {our_round:14.0f} {float(their_round):9.0f} {float(their_round) / our_round:6.0f}")
    print("ratio = peer time / our time on the same records (higher is faster for us); libcbor is a plain\n"
          "streaming walk of every item's head, with no canonical, structure or UTF-8 check")


if __name__ == "__main__":
    main()
