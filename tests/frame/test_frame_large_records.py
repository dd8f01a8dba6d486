"""Typed reads of canonical bytes take their record straight from the bytes: a
value the record does not keep (an envelope key it does not know, a field of the
wrong type) is read through and checked without being built, so a record padded
with millions of elements is refused in about the memory of a small one."""
import json
import os
import subprocess
import sys

CHILD = r"""
import json, resource, sys
from vorn_agent._vorn_agent import frame

R = "bafyr4ifbdcohb6pdlhmn22xgpd6dpybzxvg4obem3ocwxzdjn5scxwdwfu"
EMPTY_RAW = "bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi"
body = json.dumps({"root": R, "origin": "operator", "kind": "observation", "payload": EMPTY_RAW, "seq": 0,
                   "sources": [], "depth": 0})
event = frame.Event(body).canonical()
unit = frame.unit_canonical(frame.elide(b"source material", 0, 6, R))
huge = b"\x9a" + (20 << 20).to_bytes(4, "big") + bytes(20 << 20)  # 20 Mi small integers
seq, depth = b"\x63seq", b"\x65depth"
assert event.count(seq + b"\x00") == 1 and unit.count(depth + b"\x00") == 1
inputs = [
    ("event", b"\xa3\x61x" + huge + event[1:]),  # an unknown envelope key, sorting first
    ("event", event.replace(seq + b"\x00", seq + huge)),
    ("unit", unit.replace(depth + b"\x00", depth + huge)),
]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
for kind, data in inputs:
    try:
        frame.Event.from_canonical(data) if kind == "event" else frame.unit_from_canonical(data)
        print("accepted")
    except ValueError as error:
        print(error)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""


def test_refusing_a_padded_record_needs_little_memory():
    child = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, check=True,
                           env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    *messages, grown_mib = child.stdout.splitlines()
    decode = "failed to decode value from canonical dag-cbor: "
    assert messages == [
        "typed round-trip mismatch: re-encoding the decoded value differs from the input",
        decode + 'Msg("invalid type: sequence, expected u64")',
        decode + 'Msg("invalid type: sequence, expected u32")',
    ]
    # Decoding the padding into generic values first took about 2 GiB here.
    assert int(grown_mib) < 64
