"""frame.canonical_id and Event.from_canonical against libipld + blake3.

Builds typical frame records with the frame module: event nodes (an operator
observation without parents, a verdict over one model reply, a harness
intervention under 8 parents, a retrieval keeping its source's origin) and a
unit's wire bytes. On the same bytes it times, per record:
- frame.canonical_id(b): canonical check and BLAKE3 naming;
- Event.from_canonical(b, parents): canonical check, typed decode with the CID
  profile checks, the typed round trip (the writer runs again only for bytes in
  which the reader noted something it would write otherwise), admission
  against the parent events (whose CIDs they carry from when they were made),
  and BLAKE3 naming of b; for the unit, frame.unit_from_canonical(b): the same
  check, typed decode and round trip, then the unit's JSON;
in C++ (bench/frame_records_bench.cpp, without the Python boundary), the typed
read from canonical bytes followed by naming them, and the canonical writer on
the record read; and, in a private virtual environment with the PyPI packages
`libipld` and `blake3`, libipld.decode_dag_cbor(b) followed by
blake3.blake3(b).digest().
Before timing, the libipld side checks that its CIDs of the records equal ours.
Run after scripts/build:  python3 bench/frame_codec.py [build-dir]
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import textwrap
import timeit

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

OTHER_SIDE = textwrap.dedent(
    """
    import base64, struct, sys, timeit
    import blake3, libipld

    def records(path):
        data, out, at = open(path, "rb").read(), [], 0
        while at < len(data):
            (size,) = struct.unpack_from("<I", data, at)
            out.append(data[at + 4:at + 4 + size])
            at += 4 + size
        return out

    def cid_text(data):
        binary = bytes([1, 0x71, 0x1E, 0x20]) + blake3.blake3(data).digest()
        return "b" + base64.b32encode(binary).decode().lower().rstrip("=")

    def decode_and_hash(b):
        libipld.decode_dag_cbor(b)
        return blake3.blake3(b).digest()

    for line in sys.stdin:
        name, path, ids = line.split()
        rs = records(path)
        assert [cid_text(r) for r in rs] == ids.split(","), name
        timer = timeit.Timer(lambda: [decode_and_hash(r) for r in rs])
        print(name, min(timer.repeat(number=20, repeat=5)) * 1e9 / (20 * len(rs)), flush=True)
    """
)

R = "bafyr4ifbdcohb6pdlhmn22xgpd6dpybzxvg4obem3ocwxzdjn5scxwdwfu"


def venv_python(build):
    venv = os.path.join(build, "bench-venv")
    python = os.path.join(venv, "bin", "python")
    if not os.path.exists(python):
        subprocess.run([sys.executable, "-m", "venv", venv], check=True)
    if subprocess.run([python, "-c", "import libipld, blake3"], capture_output=True).returncode != 0:
        subprocess.run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "libipld", "blake3"],
                       check=True)
    return python


def build_records(frame, count):
    """(name, [(bytes, parent events)]) for each kind of record, `count` of each."""
    Event = frame.Event

    def raw_cid(data):
        return json.loads(frame.root("operator_prompt", data, 0))["content"]

    def body(origin, kind, seq, sources=(), depth=0):
        return json.dumps({"root": R, "origin": origin, "kind": kind, "payload": raw_cid(b"material %d" % seq),
                           "seq": seq, "sources": list(sources), "depth": depth})

    kinds = {"observation": [], "verdict": [], "intervention, 8 parents": [], "retrieval": [], "unit wire": []}
    for i in range(count):
        observation = Event(body("operator", "observation", i))
        kinds["observation"].append((observation.canonical(), []))
        reply = Event(body("model", "observation", i + 1))
        verdict = Event(body("harness", {"verdict": {"verdict": "answer"}}, i, [reply.id()], 1), [reply])
        kinds["verdict"].append((verdict.canonical(), [reply]))
        parents = [Event(body("tool", "observation", 8 * i + k)) for k in range(8)]
        kinds["intervention, 8 parents"].append((Event(body("harness", "intervention", i, [], 1), parents).canonical(),
                                                 parents))
        retrieval = Event(body("operator", "retrieval", i, [observation.id()]), [observation])
        kinds["retrieval"].append((retrieval.canonical(), [observation]))
        unit = frame.elide(b"source material %d" % i, 0, 6, R)
        kinds["unit wire"].append((frame.unit_canonical(unit), None))
    return kinds


def best_ns(fn, items):
    timer = timeit.Timer(lambda: [fn(*item) for item in items])
    return min(timer.repeat(number=20, repeat=5)) * 1e9 / (20 * len(items))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    sys.path.insert(0, os.path.join(build, "python"))
    from vorn_agent._vorn_agent import frame

    python = venv_python(build)
    subprocess.run(["cmake", "--build", build, "--target", "frame_records_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    native_bench = os.path.join(build, "agent-frame", "frame_records_bench")
    kinds = build_records(frame, 200)
    rows = []
    native = {}
    with tempfile.TemporaryDirectory() as tmp:
        lines = []
        for name, items in kinds.items():
            path = os.path.join(tmp, name.replace(" ", "_").replace(",", ""))
            with open(path, "wb") as f:
                for data, _ in items:
                    f.write(struct.pack("<I", len(data)) + data)
            ids = ",".join(frame.canonical_id(data) for data, _ in items)
            lines.append(f"{name.replace(' ', '_')} {path} {ids}\n")
            out = subprocess.run([native_bench, path, "unit" if items[0][1] is None else "event", "0.5"], check=True,
                                 capture_output=True, text=True).stdout.split()
            native[name] = (float(out[1]), float(out[2]))
        theirs = subprocess.run([python, "-c", OTHER_SIDE], input="".join(lines), check=True, capture_output=True,
                                text=True).stdout.split("\n")
        their_ns = {line.split()[0]: float(line.split()[1]) for line in theirs if line}
    for name, items in kinds.items():
        size = sum(len(data) for data, _ in items) / len(items)
        ours_id = best_ns(lambda data, _: frame.canonical_id(data), items)
        if items[0][1] is None:
            ours_event = best_ns(lambda data, _: frame.unit_from_canonical(data), items)
        else:
            ours_event = best_ns(lambda data, parents: frame.Event.from_canonical(data, parents), items)
        rows.append((name, size, ours_id, ours_event, their_ns[name.replace(" ", "_")]))

    print(f"{'record':>24} {'bytes':>6} {'libipld+blake3 ns':>18} {'canonical_id ns':>16} {'ratio':>6}"
          f" {'from_canonical ns':>18} {'ratio':>6}")
    for name, size, ours_id, ours_event, theirs in rows:
        print(f"{name:>24} {size:6.0f} {theirs:18.0f} {ours_id:16.0f} {theirs / ours_id:6.2f}"
              f" {ours_event:18.0f} {theirs / ours_event:6.2f}")
    print("ratio = libipld decode + blake3 hash time / our time on the same bytes (above 1: ours is faster).")
    print("from_canonical is Event.from_canonical, which also checks the typed round trip, admits against the")
    print("parents and names the bytes; for the unit it is frame.unit_from_canonical, which checks the round trip")
    print("and returns the unit's JSON.")
    print()
    print(f"{'record':>24} {'libipld+blake3 ns':>18} {'C++ read+name ns':>17} {'ratio':>6} {'C++ write ns':>13}")
    for name, _, _, _, theirs in rows:
        read, write = native[name]
        print(f"{name:>24} {theirs:18.0f} {read:17.0f} {theirs / read:6.2f} {write:13.0f}")
    print("C++ read+name: canonical check, typed read and round trip check, then BLAKE3 naming;")
    print("C++ write: the canonical writer on the record read.")


if __name__ == "__main__":
    main()
