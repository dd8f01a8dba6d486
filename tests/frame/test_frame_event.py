"""frame.Event: structural admission against parent events, and the three
forms an event crosses the boundary in (body JSON, node JSON, canonical bytes)."""
import base64
import collections.abc
import json
import sys

import pytest
from hypothesis import given, settings, strategies as st

from vorn_agent._vorn_agent import frame

Event = frame.Event
R = "bafyr4ifbdcohb6pdlhmn22xgpd6dpybzxvg4obem3ocwxzdjn5scxwdwfu"
EMPTY_RAW = "bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi"
NOT_CANONICAL = "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"
INVALID = "invalid event: "
FIELDS = "one of `root`, `origin`, `kind`, `payload`, `seq`, `sources`, `depth`"


def body(origin="operator", kind="observation", sources=(), depth=0, seq=0):
    return json.dumps({"root": R, "origin": origin, "kind": kind, "payload": EMPTY_RAW, "seq": seq,
                       "sources": list(sources), "depth": depth}, separators=(",", ":"))


def value_error(call):
    with pytest.raises(ValueError) as raised:
        call()
    assert type(raised.value) is ValueError
    return str(raised.value)


@pytest.fixture(scope="module")
def events():
    """A small run: a model reply, an operator prompt, a tool output and a harness nudge (depth 1)."""
    reply = Event(body("model", seq=1))
    prompt = Event(body("operator", seq=2))
    tool = Event(body("tool", seq=3))
    nudge = Event(body("harness", "intervention", depth=1, seq=4))
    return {"reply": reply, "prompt": prompt, "tool": tool, "nudge": nudge}


def test_observation_and_its_forms():
    e = Event(body())
    assert e.id() == "bafyr4ihqhyknfyfdvux6p6rooc3tqcvkw36bayhpmsa7pilxp7idxjfa3m"
    assert e.body() == body()
    assert e.to_json() == '{"payload":%s,"parents":[]}' % body()
    assert e.depth() == 0 and e.parents() == []
    assert frame.canonical_id(e.canonical()) == e.id()
    assert Event(body(), None).id() == Event(body(), []).id() == e.id()
    # Same input, same identity; still two objects that compare by identity.
    twin = Event(body())
    assert twin.id() == e.id() and twin is not e and twin != e


@pytest.mark.parametrize("claimed", [sys.maxsize, 2**40])
def test_a_claimed_length_is_only_a_hint(events, claimed):
    reply = events["reply"]

    class Claims(collections.abc.Sequence):
        def __init__(self, items):
            self.items = items

        def __len__(self):
            return claimed

        def __getitem__(self, i):
            return self.items[i]

    made = Event(body(seq=9), Claims([reply]))
    assert made.parents() == [reply.id()]
    assert Event.from_json(made.to_json(), Claims([reply])).id() == made.id()
    assert Event.from_canonical(made.canonical(), Claims([reply])).id() == made.id()
    assert Event(body(), Claims([])).id() == Event(body()).id()


def test_supplied_events_become_parents(events):
    reply, prompt = events["reply"], events["prompt"]
    e = Event(body(seq=9), [prompt, reply, prompt])
    assert e.parents() == sorted({reply.id(), prompt.id()}, key=cid_order)
    # An added parent makes another event from the same body.
    assert e.id() != Event(body(seq=9)).id() != Event(body(seq=9), [reply]).id()
    for parents in ([reply, prompt], (reply, prompt)):
        assert Event(body(seq=9), parents).id() == e.id()


def cid_order(text):
    """CIDs are ordered by their binary form, which their base32 text does not keep."""
    encoded = text[1:].upper()
    return base64.b32decode(encoded + "=" * (-len(encoded) % 8))


def admission_cases(ev):
    reply, prompt, tool, nudge = ev["reply"], ev["prompt"], ev["tool"], ev["nudge"]
    verdict = {"verdict": {"verdict": "answer"}}
    return [
        ("external observation", body("tool"), [], None),
        ("harness observation", body("harness"), [], INVALID + "observations must be external and have no derivation sources"),
        ("observation with a source", body("model", sources=[reply.id()]), [reply],
         INVALID + "observations must be external and have no derivation sources"),
        ("observation at depth 1", body(depth=1), [], "event declares depth 1, but its derivation implies 0"),
        ("operator intervention", body("operator", "intervention", depth=1), [],
         INVALID + "generated interventions and verdicts must have harness origin"),
        ("harness intervention", body("harness", "intervention", depth=1), [], None),
        ("harness intervention at depth 0", body("harness", "intervention"), [],
         "event declares depth 0, but its derivation implies 1"),
        ("intervention over a depth-1 event", body("harness", "intervention", [nudge.id()], depth=1), [nudge],
         "event generation depth 2 exceeds the bound of one"),
        ("verdict", body("harness", verdict, [reply.id()], depth=1), [reply], None),
        ("verdict with two parents", body("harness", verdict, [reply.id()], depth=1), [reply, prompt],
         INVALID + "a verdict must name exactly one model reply observation as its parent"),
        ("verdict over a tool observation", body("harness", verdict, [tool.id()], depth=1), [tool],
         INVALID + "a verdict must name exactly one model reply observation as its parent"),
        ("verdict without a source", body("harness", verdict, depth=1), [reply],
         INVALID + "operation requires exactly one derivation source"),
        ("model verdict", body("model", verdict, [reply.id()], depth=1), [reply],
         INVALID + "generated interventions and verdicts must have harness origin"),
        ("retrieval keeping origin", body("operator", "retrieval", [prompt.id()]), [prompt], None),
        ("retrieval of a depth-1 event", body("harness", "retrieval", [nudge.id()], depth=1), [nudge], None),
        ("retrieval changing origin", body("harness", "retrieval", [prompt.id()]), [prompt],
         INVALID + "retrieval and elision must preserve source origin"),
        ("elision with two sources", body("tool", {"elision": {"unit": R}}, [prompt.id(), reply.id()]),
         [prompt, reply], INVALID + "operation requires exactly one derivation source"),
        ("source that is not a parent", body("harness", verdict, [reply.id()], depth=1), [prompt],
         INVALID + "derivation sources must also be causal parents"),
        ("source with nothing supplied", body("operator", "retrieval", [prompt.id()]), [],
         INVALID + "derivation sources must also be causal parents"),
    ]


def test_admission_rules(events):
    for name, text, parents, error in admission_cases(events):
        if error is None:
            e = Event(text, parents)
            assert e.body() == text and set(e.parents()) == {p.id() for p in parents}, name
            # The same node, as JSON and as canonical bytes, is admitted against the same parents.
            assert Event.from_json(e.to_json(), parents).id() == e.id(), name
            assert Event.from_canonical(e.canonical(), parents).id() == e.id(), name
        else:
            assert value_error(lambda: Event(text, parents)) == error, name


def test_from_json_takes_declared_parents(events):
    reply, prompt = events["reply"], events["prompt"]
    e = Event(body("harness", {"verdict": {"verdict": "question"}}, [reply.id()], depth=1), [reply])
    assert e.depth() == 1
    # Events that the node does not declare are ignored.
    assert Event.from_json(e.to_json(), [prompt, reply, reply]).id() == e.id()
    assert Event.from_canonical(e.canonical(), [prompt, reply]).id() == e.id()
    # A declared parent must be supplied: the first absent one in CID order is named.
    absent = "event reference is absent or unauthorized: " + reply.id()
    assert value_error(lambda: Event.from_json(e.to_json(), [prompt])) == absent
    assert value_error(lambda: Event.from_canonical(e.canonical())) == absent
    node = json.loads(e.to_json())
    node["parents"] = [reply.id(), prompt.id()]
    node["payload"]["sources"] = []
    node["payload"]["kind"] = "intervention"
    two = json.dumps(node)
    first = min(reply.id(), prompt.id(), key=cid_order)
    assert Event.from_json(two, [reply, prompt]).parents()[0] == first
    assert value_error(lambda: Event.from_json(two)) == "event reference is absent or unauthorized: " + first


def test_from_json_forms_and_errors():
    e = Event(body())
    as_array = "[%s,[]]" % body()
    assert Event.from_json(as_array).id() == e.id()
    # The envelope skips other keys with their values; a body refuses them.
    assert Event.from_json('{"note":{"a":[1]},"payload":%s,"parents":[]}' % body()).id() == e.id()
    extra_body = body()[:-1] + ',"note":1}'
    assert value_error(lambda: Event(extra_body)) == \
        "unknown field `note`, expected %s at line 1 column %d" % (FIELDS, len(extra_body) - 3)
    assert value_error(lambda: Event.from_json('{"payload":%s,"parents":[]}' % extra_body)).startswith(
        "unknown field `note`, expected " + FIELDS)
    assert value_error(lambda: Event.from_json("[%s]" % body())) == \
        "invalid length 1, expected struct MerkleNode with 2 elements at line 1 column %d" % (len(body()) + 2)
    assert value_error(lambda: Event.from_json('{"payload":%s}' % body())) == \
        "missing field `parents` at line 1 column %d" % (len(body()) + 12)
    assert value_error(lambda: Event(body() + " x")) == \
        "trailing characters at line 1 column %d" % (len(body()) + 2)
    assert value_error(lambda: Event(body(kind="verdict"))).startswith(
        "invalid type: unit variant, expected struct variant at line 1 column ")
    assert value_error(lambda: Event(body(depth=2**32))).startswith(
        "invalid value: integer `4294967296`, expected u32 at ")
    assert value_error(lambda: Event.from_json('{"payload":%s,"parents":["%s"]}' % (body(), EMPTY_RAW))).startswith(
        "CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55 at ")
    # The kind in its other JSON forms.
    assert Event(body(kind={"observation": None})).id() == e.id()
    retrieval = Event(body("harness", "intervention", depth=1))
    array_body = '["%s","harness",{"retrieval":null},"%s",0,["%s"],1]' % (R, EMPTY_RAW, retrieval.id())
    assert json.loads(Event(array_body, [retrieval]).body())["kind"] == "retrieval"


def test_from_canonical_checks_bytes_before_admission(events):
    reply = events["reply"]
    e = Event(body("harness", {"verdict": {"verdict": "narration"}}, [reply.id()], depth=1), [reply])
    canonical = e.canonical()
    assert b"\x67verdict\xa1\x67verdict\x69narration" in canonical
    # seq 0 with a one-byte argument: refused as not canonical, not for the missing parent.
    longer = canonical.replace(b"\x63seq\x00", b"\x63seq\x18\x00")
    assert value_error(lambda: Event.from_canonical(longer)) == NOT_CANONICAL
    assert value_error(lambda: Event.from_canonical(canonical + b"\x00")) == \
        "failed to decode value from canonical dag-cbor: TrailingData"
    # A key the envelope skips still gives a second byte form of the event: refused.
    assert canonical[:1] == b"\xa2"
    extra_node = b"\xa3\x61x\x00" + canonical[1:]
    assert frame.canonical_id(extra_node)
    assert value_error(lambda: Event.from_canonical(extra_node, [reply])) == \
        "typed round-trip mismatch: re-encoding the decoded value differs from the input"
    # A key inside the body is refused by the body's reader.
    payload_at = canonical.index(b"\x67payload\xa7") + 8
    extra_body = canonical[:payload_at] + b"\xa8\x61x\x00" + canonical[payload_at + 1:]
    assert frame.canonical_id(extra_body)
    assert value_error(lambda: Event.from_canonical(extra_body, [reply])) == \
        'failed to decode value from canonical dag-cbor: Msg("unknown field `x`, expected %s")' % FIELDS
    # The unit bytes are canonical but not an event node.
    assert value_error(lambda: Event.from_canonical(b"\xa0")) == \
        'failed to decode value from canonical dag-cbor: Msg("missing field `payload`")'


json_cids = st.sampled_from([R, "bafyr4ia7stf7ge5tzyrsk6tskhva7sk2erkw5jqr4t4pi5pfjglrxlw3ai"])
origins = st.sampled_from(["operator", "model", "tool", "historical"])
kinds = st.one_of(st.just("observation"), st.just({"observation": None}))


@settings(max_examples=60, deadline=None)
@given(origin=origins, kind=kinds, seq=st.integers(0, 2**64 - 1), root=json_cids)
def test_forms_name_the_same_event(origin, kind, seq, root):
    text = body(origin, kind, seq=seq).replace(R, root)
    e = Event(text)
    assert Event.from_json(e.to_json()).id() == e.id()
    assert Event.from_canonical(e.canonical()).id() == e.id()
    assert Event.from_canonical(e.canonical()).canonical() == e.canonical()
    assert json.loads(e.body())["seq"] == seq
