"""Roots and units through the frame functions.

The pinned CIDs and bytes were checked against an independent DAG-CBOR encoder
and BLAKE3 implementation (see bench/frame_codec.py for the same comparison).
"""
import json

import pytest

from vorn_agent._vorn_agent import frame

EMPTY_RAW = "bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi"
ROOT_JSON = '{"kind":"operator_prompt","content":"%s","seq":0}' % EMPTY_RAW
R = "bafyr4ifbdcohb6pdlhmn22xgpd6dpybzxvg4obem3ocwxzdjn5scxwdwfu"
HELLO_RAW = "bafkr4ihkr4ld3m4gqkjf4reryxsy2s5tkbxprqkow6fin2iiyvreuzzab4"
EL_RAW = "bafkr4ic4jvt6uan4625bldjg6wsp66ti4xawz7od4e5hgbaq7wyqx6vhnm"
UNIT_JSON = ('{"op":"elide","source":"%s","span":{"start":1,"end":3},"elided":"%s","root":"%s","depth":0,"life":"live"}'
             % (HELLO_RAW, EL_RAW, R))
UNIT_ID = "bafyr4ibwfm54xqkdphppziuznbdrgftnz5oeidpre245zypcdpudfkb7ym"
NOT_CANONICAL = "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"


def value_error(call):
    with pytest.raises(ValueError) as raised:
        call()
    assert type(raised.value) is ValueError and len(raised.value.args) == 1
    return str(raised.value)


def unit_with(**changes):
    unit = json.loads(UNIT_JSON)
    unit.update(changes)
    return json.dumps(unit, separators=(",", ":"))


def test_root_and_its_identity():
    assert frame.root("operator_prompt", b"", 0) == ROOT_JSON
    assert frame.root_id(ROOT_JSON) == R
    # Members in any order, the array form and surrounding whitespace name the same root.
    assert frame.root_id('{"seq":0,"content":"%s","kind":"operator_prompt"}' % EMPTY_RAW) == R
    assert frame.root_id(' ["operator_prompt", "%s", 0]\n' % EMPTY_RAW) == R
    others = {frame.root_id(frame.root(*args)) for args in
              [("user_action", b"", 0), ("operator_prompt", b"x", 0), ("operator_prompt", b"", 1)]}
    assert len(others) == 3 and R not in others


@pytest.mark.parametrize("call, text", [
    (lambda: frame.root("Operator_prompt", b"", 0),
     "unknown variant `Operator_prompt`, expected one of `operator_prompt`, `user_action`, `harness_event`"),
    (lambda: frame.root_id(ROOT_JSON[:-1] + ',"x":1}'),
     "unknown field `x`, expected one of `kind`, `content`, `seq` at line 1 column 109"),
    (lambda: frame.root_id(ROOT_JSON.replace(EMPTY_RAW, R)),
     "CID is not the content-addressable profile: expected raw codec 0x55, got 0x71 at line 1 column 97"),
    (lambda: frame.root_id('{"kind":"operator_prompt","seq":0}'), "missing field `content` at line 1 column 34"),
    (lambda: frame.root_id(ROOT_JSON + "{}"), "trailing characters at line 1 column 107"),
    (lambda: frame.root_id(""), "EOF while parsing a value at line 1 column 0"),
])
def test_root_errors(call, text):
    assert value_error(call) == text


def test_elide_and_verify():
    unit = frame.elide(b"hello", 1, 3, R)
    assert unit == UNIT_JSON
    assert frame.verify_unit(unit, b"hello") == b"el"
    assert frame.unit_id(unit) == UNIT_ID == frame.canonical_id(frame.unit_identity_canonical(unit))
    assert frame.unit_from_canonical(frame.unit_canonical(unit)) == unit
    # The whole source is a valid selection too.
    assert frame.verify_unit(frame.elide(b"hello", 0, 5, R), b"hello") == b"hello"


@pytest.mark.parametrize("call, text", [
    (lambda: frame.elide(b"hello", 3, 3, R),
     "span [3, 3) covers no bytes: a unit that addresses nothing cannot be re-derived"),
    (lambda: frame.elide(b"hello", 4, 2, R),
     "span [4, 2) covers no bytes: a unit that addresses nothing cannot be re-derived"),
    (lambda: frame.elide(b"hello", 0, 6, R), "span [0, 6) does not lie within a source of 5 bytes"),
    # The root is parsed before any span check.
    (lambda: frame.elide(b"hello", 3, 3, EMPTY_RAW),
     "CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55"),
    (lambda: frame.elide(b"hello", 1, 3, "not a cid"), "invalid CID: Failed to parse multihash"),
    (lambda: frame.verify_unit(UNIT_JSON, b"hellp"),
     "source mismatch (declared %s, recomputed bafkr4iacnutgl6rzrytgau4g6bjf4f447q5ta3q3knlnreolincyk26drq) over 5 "
     "supplied bytes: this is not the material the unit was derived from" % HELLO_RAW),
    (lambda: frame.verify_unit(unit_with(elided=HELLO_RAW), b"hello"),
     "re-derivation mismatch over source[1..3] (declared %s, recomputed %s)" % (HELLO_RAW, EL_RAW)),
])
def test_elide_and_verify_errors(call, text):
    assert value_error(call) == text


def test_life_is_carried_but_not_identity():
    withdrawn = unit_with(life="withdrawn")
    assert frame.unit_id(withdrawn) == UNIT_ID
    assert frame.unit_identity_canonical(withdrawn) == frame.unit_identity_canonical(UNIT_JSON)
    wire, other = frame.unit_canonical(UNIT_JSON), frame.unit_canonical(withdrawn)
    assert wire != other and other == wire.replace(b"\x64live", b"\x69withdrawn")
    assert frame.unit_from_canonical(other) == withdrawn


CONCISE = ("decoded unit declares `Concise` (verification class `Ground`), which v0 does not admit: its check has no "
           "implementation, so the unit would be unverifiable evidence")


@pytest.mark.parametrize("unit, text", [
    (unit_with(op="concise"), CONCISE),
    (unit_with(op="concise", depth=3, span={"start": 4, "end": 4}), CONCISE),
    (unit_with(op="generate"), CONCISE.replace("Concise", "Generate").replace("Ground", "GroundAttest")),
    (unit_with(depth=1, span={"start": 4, "end": 4}),
     "decoded unit declares depth 1, but `Elide` over source material implies depth 0. This is the check that the "
     "earlier generic decoding of units skipped."),
    (unit_with(span={"start": 4, "end": 4}), "decoded unit's span [4, 4) covers no bytes and so addresses nothing"),
    (unit_with(op="Elide"),
     "unknown variant `Elide`, expected one of `concise`, `elide`, `generate` at line 1 column 13"),
    (unit_with(root=EMPTY_RAW),
     "CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55 at line 1 column 251"),
    (UNIT_JSON[:-1] + ',"note":null}',
     "unknown field `note`, expected one of `op`, `source`, `span`, `elided`, `root`, `depth`, `life` "
     "at line 1 column 282"),
    ('["elide","%s",[1,3],"%s","%s",0]' % (HELLO_RAW, EL_RAW, R),
     "invalid length 6, expected struct RawUnit with 7 elements at line 1 column 203"),
    (unit_with(depth=2**32), "invalid value: integer `4294967296`, expected u32 at line 1 column 270"),
])
def test_unit_admission(unit, text):
    # Every function that takes a unit admits it first, with the same text.
    for call in (frame.unit_id, frame.unit_canonical, frame.unit_identity_canonical,
                 lambda u: frame.verify_unit(u, b"hello")):
        assert value_error(lambda: call(unit)) == text


def test_canonical_id():
    assert frame.canonical_id(b"\xa0") == "bafyr4ia7stf7ge5tzyrsk6tskhva7sk2erkw5jqr4t4pi5pfjglrxlw3ai"
    assert frame.canonical_id(frame.unit_canonical(UNIT_JSON)) != UNIT_ID
    assert value_error(lambda: frame.canonical_id(b"\x18\x01")) == NOT_CANONICAL
    # A map whose keys are out of order: "bb" before "a".
    assert value_error(lambda: frame.canonical_id(b"\xa2\x62bb\x01\x61a\x02")) == NOT_CANONICAL
    assert value_error(lambda: frame.canonical_id(b"\xa0\x00")) == \
        "failed to decode value from canonical dag-cbor: TrailingData"
    assert value_error(lambda: frame.canonical_id(b"")) == "failed to decode value from canonical dag-cbor: Eof"


def test_unit_from_canonical_errors():
    wire = frame.unit_canonical(UNIT_JSON)
    assert wire[:1] == b"\xa7"
    decode = "failed to decode value from canonical dag-cbor: "
    # "depth" 0 written with a one-byte argument: refused by the canonical check.
    longer = wire.replace(b"\x65depth\x00", b"\x65depth\x18\x00")
    assert value_error(lambda: frame.unit_from_canonical(longer)) == NOT_CANONICAL
    # An extra key "x" (shorter keys sort first, so it leads).
    extra = b"\xa8\x61x\x00" + wire[1:]
    assert frame.canonical_id(extra)
    assert value_error(lambda: frame.unit_from_canonical(extra)) == decode + (
        'Msg("unknown field `x`, expected one of `op`, `source`, `span`, `elided`, `root`, `depth`, `life`")')
    # The identity bytes lack the wire form's fields.
    assert value_error(lambda: frame.unit_from_canonical(frame.unit_identity_canonical(UNIT_JSON))) == \
        decode + 'Msg("missing field `depth`")'
    assert value_error(lambda: frame.unit_from_canonical(wire.replace(b"\x64live", b"\x64dead"))) == decode + (
        'Msg("unknown variant `dead`, expected one of `live`, `superseded`, `withdrawn`")')
    # Decoded, then admitted with the same rules as JSON units.
    concise = wire.replace(b"\x65elide", b"\x67concise")
    assert value_error(lambda: frame.unit_from_canonical(concise)) == CONCISE
