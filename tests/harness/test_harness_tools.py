"""harness.Session: tool batches and their calls; the catalog, projections,
bounded re-reads, and the navigation and adjudication requests."""
import collections.abc
import json

import pytest

import vorn_agent._vorn_agent as top
from session_checks import LATCH, assert_members, value_error

Session = top.harness.Session

OPEN_BATCH = ("frame integrity: tool batch is incomplete; record delivery or interrupt_tool_batch "
              "before continuation")


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True)


def tool_call(call_id, name="f"):
    return {"function": {"arguments": {}, "name": name}, "id": call_id}


def tool_message(call_id, content):
    return compact({"content": content, "role": "tool", "tool_call_id": call_id})


class Batch:
    """A session whose pending model reply asked for the calls `ids`."""

    def __init__(self, session, ids=("c1", "c2"), name="f"):
        self.s = session
        receipt = json.loads(session.record_request(compact({"messages": [{"content": "go", "role": "user"}]}),
                                                    "openai"))
        self.reply = session.record_reply(receipt["id"], b"reply")
        self.calls = [tool_call(i, name) for i in ids]
        messages = [{"content": "go", "role": "user"},
                    {"content": "", "role": "assistant", "tool_calls": self.calls}]
        self.invocations = session.begin_tool_batch(self.reply, compact(self.calls), compact(messages))

    def slot(self, i):
        return json.loads(self.s.tool_call(self.invocations[i]))


@pytest.fixture
def batch():
    return Batch(Session())


# ----- the class

METHODS = [
    ("re_read", "($self, cid, offset, max_bytes)",
     "Retrieve a bounded page; access and byte limits remain host decisions."),
    ("project", "($self, messages_json, max_bytes)",
     "Project caller-supplied role/content messages under the host budget."),
    ("retain_tool_output", "($self, name, bytes)", None),
    ("begin_tool_batch", "($self, reply, calls_json, messages_json)",
     "Commit the assistant envelope and queued occurrences before execution."),
    ("start_tool_call", "($self, invocation)",
     "Verify writer authority and record execution intent before host effects."),
    ("record_tool_return", '($self, invocation, bytes, kind="observed", retained_sources_json="[]")',
     "Commit observed bytes immediately. Only an explicitly typed tool error\n"
     "uses `failed`; string contents never determine the recorded outcome."),
    ("record_tool_delivery", "($self, invocation, message_json)",
     "Record the provider envelope after committing the observed return."),
    ("record_tool_sources", "($self, invocation, sources_json)",
     "Attach retained external sources after the raw return is committed."),
    ("resolve_tool_call", "($self, invocation, message_json)",
     "Close a queued call using an explicitly host-authored substitute."),
    ("interrupt_tool_batch", "($self, reason)", "Close remaining protocol slots without replaying external work."),
    ("catalog", "($self, messages_json, max_bytes)", None),
    ("project_selection", "($self, messages_json, selected_cids, max_bytes)", None),
    ("record_navigation_request", "($self, catalog_json, prompt)", None),
    ("record_adjudication_request", "($self, reply, prompt)", None),
]


def test_members():
    assert_members(METHODS)


# ----- tool batches

def test_a_queued_call_shows_its_slot(batch):
    assert batch.s.tool_call(batch.invocations[1]) == (
        '{"id":"%s","reply":"%s","ordinal":1,"call":%s,"state":"queued","execution":null,"returned":null,'
        '"retained_sources":[],"delivery":null}' % (batch.invocations[1], batch.reply, compact(batch.calls[1])))
    assert value_error(lambda: Session().tool_call(batch.reply)) == "frame integrity: tool invocation is not admitted"


def test_a_call_runs_returns_and_is_delivered(batch):
    s, first = batch.s, batch.invocations[0]
    assert value_error(lambda: s.record_tool_return(first, b"out")) == (
        "frame integrity: tool return requires a started invocation")
    assert s.start_tool_call(first) is None
    head = s.head()
    assert value_error(lambda: s.start_tool_call(first)) == "frame integrity: only a queued tool call can start"
    assert s.head() == head
    # The bytes say "error", but only the kind decides the outcome.
    returned = s.record_tool_return(first, b'{"error":"boom"}')
    assert batch.slot(0)["state"] == "returned" and batch.slot(0)["returned"] == returned
    head = s.head()
    assert s.record_tool_sources(first, "[]") is None
    assert s.head() == head
    assert value_error(lambda: s.catalog("[]", 1000)) == OPEN_BATCH
    assert s.record_tool_delivery(first, tool_message("c1", "out")) is None
    slot = batch.slot(0)
    assert slot["state"] == "returned" and slot["delivery"] is not None
    assert value_error(lambda: s.record_tool_delivery(first, tool_message("c1", "out"))) == (
        "frame integrity: tool invocation already has a delivery")


def test_a_failed_return_is_only_what_the_host_says(batch):
    s = batch.s
    s.start_tool_call(batch.invocations[0])
    s.record_tool_return(batch.invocations[0], b"fine", kind="failed")
    assert batch.slot(0)["state"] == "failed"


def test_retained_outputs_become_the_returns_sources(batch):
    s, first = batch.s, batch.invocations[0]
    s.start_tool_call(first)
    kept = s.retain_tool_output("grep", b"match")
    s.record_tool_return(first, b"1 match", retained_sources_json=compact([kept]))
    assert batch.slot(0)["retained_sources"] == [kept]
    assert value_error(lambda: s.record_tool_sources(first, compact([kept]))) == (
        "frame integrity: duplicate retained tool source")
    assert value_error(lambda: s.retain_tool_output("", b"x")) == "frame integrity: tool output requires a name"


# Conversions come before the invocation is read, in this order: the sources,
# the kind, the text of a host or retrieval return.
RETURN_REFUSALS = [
    ({"kind": "host", "bytes": b"\xc3\x28"}, "invalid utf-8 sequence of 1 bytes from index 0"),
    ({"kind": "Observed"}, "tool return kind must be observed, failed, retrieval, or host"),
    ({"kind": "host", "retained_sources_json": "SOURCES"}, "retained sources apply only to observed or failed returns"),
    ({"kind": "Observed", "retained_sources_json": "[1]"}, "invalid type: integer `1`, expected a string at line 1 column 2"),
    ({"retained_sources_json": '["zz"]'}, "invalid CID: failed to fill whole buffer at line 1 column 5"),
]


@pytest.mark.parametrize("arguments, text", RETURN_REFUSALS)
def test_return_conversions_come_first(arguments, text):
    s = Session()
    source = s.retain_tool_output("t", b"x")
    arguments = dict(arguments)
    if arguments.get("retained_sources_json") == "SOURCES":
        arguments["retained_sources_json"] = compact([source])
    call_bytes = arguments.pop("bytes", b"ok")
    head = s.head()
    assert value_error(lambda: s.record_tool_return("zz", call_bytes, **arguments)) == text
    assert s.head() == head and s.ensure_writer() is None


def test_sources_read_the_invocation_first():
    s = Session()
    assert value_error(lambda: s.record_tool_sources("zz", "nonsense")).startswith("invalid CID")
    with pytest.raises(TypeError) as raised:
        s.record_tool_return("zz", bytearray(b"x"))
    assert str(raised.value) == "argument 'bytes': 'bytearray' object is not an instance of 'bytes'"


def test_interrupt_closes_what_is_open():
    b = Batch(Session(), ids=("c1", "c2", "c3"))
    s, (done, started, queued) = b.s, b.invocations
    s.start_tool_call(done)
    s.record_tool_return(done, b"out")
    s.start_tool_call(started)
    messages = json.loads(s.interrupt_tool_batch("operator stopped"))
    assert [b.slot(i)["state"] for i in range(3)] == ["returned", "uncertain", "not_started"]
    assert messages[-1]["role"] == "tool" and "operator stopped" in messages[-1]["content"]
    assert json.loads(s.restored_messages()) == messages
    # The batch is closed: the next reply may call tools again.
    assert len(Batch(s, ids=("c4",)).invocations) == 1


def test_a_queued_call_is_resolved_by_the_host(batch):
    s, (first, second) = batch.s, batch.invocations
    s.start_tool_call(first)
    assert value_error(lambda: s.resolve_tool_call(first, tool_message("c1", "skipped"))) == (
        "frame integrity: host resolution requires a queued invocation")
    s.record_tool_return(first, b"out")
    s.record_tool_delivery(first, tool_message("c1", "out"))
    s.resolve_tool_call(second, tool_message("c2", "not run"))
    assert batch.slot(1)["state"] == "host_resolved"
    assert json.loads(s.catalog("[]", 1000))["candidates"] == []


def test_a_latched_session_refuses_to_show_slots(tmp_path):
    b = Batch(Session(directory=str(tmp_path)))
    with open(b.s.checkpoint_path(), "w") as head_file:
        head_file.write(b.reply + "\n")
    value_error(b.s.ensure_writer)
    assert value_error(lambda: b.s.tool_call(b.invocations[0])) == LATCH
    assert value_error(lambda: b.s.start_tool_call(b.invocations[0])) == LATCH


# ----- catalog, projections and re-reads

def conversation(count, size=200):
    return compact([{"content": "%d:" % i + "x" * size, "role": "user" if i % 2 == 0 else "assistant"}
                    for i in range(count)])


def test_calls_per_turn_are_bounded():
    s = Session()
    assert s.catalog("[]", 1000) == '{"candidates":[],"host_pinned":[],"max_bytes":998}'
    # Eight calls a turn under the default contract, both kinds alike.
    for call in (s.project, s.catalog) * 3 + (s.project,):
        call("[]", 1000)
    assert value_error(lambda: s.catalog("[]", 1000)) == "harness budget exhausted: navigation time or calls"
    assert value_error(lambda: s.project("[]", 1000)) == "harness budget exhausted: navigation time or calls"
    s.start_turn()
    assert s.project("[]", 1000) == "[]"


@pytest.mark.parametrize("call", [
    lambda s: s.catalog("[]", 1000),
    lambda s: s.project("[]", 1000),
    lambda s: s.project_selection("[]", [], 1000),
    lambda s: s.re_read(s.retain_tool_output("t", b"x"), 0, 1),
])
def test_host_time_counts_against_the_turn(call):
    s = Session()
    s.account_navigation_elapsed(30001)
    assert value_error(lambda: call(s)) == "harness budget exhausted: navigation elapsed time"
    s.start_turn()
    call(s)


def test_projection_retains_what_does_not_fit():
    s = Session()
    projected = json.loads(s.project(conversation(12), 1200))
    assert len(compact(projected)) <= 1200
    notice = [m["content"] for m in projected if "Earlier material is retained in frame" in m["content"]]
    assert len(notice) == 1
    frame = notice[0].split("frame ")[1].split(".")[0]
    assert notice[0] == ("Earlier material is retained in frame %s. Call re_read with that CID to retrieve bounded "
                         "slices; a slice reports whether more remains." % frame)
    page = json.loads(s.re_read(frame, 0, 64))
    assert page["cid"] == frame and page["offset"] == 0 and page["end"] == 64
    assert page["text"].startswith("[") and page["complete"] is False
    # The newest operator message fits, but not with the notice beside it.
    assert value_error(lambda: s.project(conversation(12), 300)) == (
        "harness budget exhausted: protected inputs and re-read pointer do not fit")


def test_selection_keeps_what_the_model_chose():
    s = Session()
    messages = conversation(6)
    candidates = json.loads(s.catalog(messages, 100000))["candidates"]
    assert candidates
    chosen = json.loads(s.project_selection(messages, [c["cid"] for c in candidates], 100000))
    assert [m["content"] for m in chosen] == [m["content"] for m in json.loads(messages)]
    # The same choice again makes no progress.
    assert value_error(lambda: s.project_selection(messages, [c["cid"] for c in candidates], 100000)) == (
        "harness budget exhausted: navigation retry or no-progress bound")


@pytest.mark.parametrize("selected, text", [
    ("abc", "argument 'selected_cids': Can't extract `str` to `Vec`"),
    (5, "argument 'selected_cids': 'int' object is not an instance of 'Sequence'"),
    (["a", 1], "argument 'selected_cids': 'int' object is not an instance of 'str'"),
])
def test_selection_must_be_a_sequence_of_texts(selected, text):
    with pytest.raises(TypeError) as raised:
        Session().project_selection("[]", selected, 10)
    assert str(raised.value) == text


def test_selection_iteration_cannot_reenter_the_session():
    s = Session()

    class Reentrant(collections.abc.Sequence):
        def __len__(self):
            return 1

        def __getitem__(self, index):
            return "x"

        def __iter__(self):
            s.head()
            yield "x"

    with pytest.raises(RuntimeError) as raised:
        s.project_selection("[]", Reentrant(), 10)
    assert str(raised.value) == "Already mutably borrowed"
    assert s.project_selection("[]", (), 10) == "[]"


PAGE_KEYS = ["bytes", "cid", "complete", "end", "next_offset", "offset", "retrieval", "text", "total_bytes"]


def test_re_read_pages_through_material():
    s = Session()
    material = s.retain_tool_output("t", b"hello world")
    first = json.loads(s.re_read(material, 0, 5))
    assert list(first) == PAGE_KEYS
    assert (first["text"], first["bytes"], first["end"], first["next_offset"], first["complete"],
            first["total_bytes"]) == ("hello", list(b"hello"), 5, 5, False, 11)
    last = json.loads(s.re_read(material, 6, 100))
    assert (last["text"], last["complete"], last["next_offset"]) == ("world", True, None)
    assert last["retrieval"] != first["retrieval"]
    binary = json.loads(s.re_read(s.retain_tool_output("t", b"\xff\xfe"), 0, 2))
    assert binary["text"] is None and binary["bytes"] == [255, 254]


@pytest.mark.parametrize("cid, offset, max_bytes, text", [
    ("x", 0, 0, "harness budget exhausted: retrieval bounds"),
    ("x", 0, 16385, "harness budget exhausted: retrieval bounds"),
    ("x", 0, 1, "frame integrity: invalid CID: Input too short"),
    (None, 12, 1, "invalid proposal: retrieval offset exceeds material"),
])
def test_re_read_refusals(cid, offset, max_bytes, text):
    s = Session()
    material = s.retain_tool_output("t", b"hello world")
    assert value_error(lambda: s.re_read(cid or material, offset, max_bytes)) == text


def test_a_retrieval_return_must_be_a_page_the_session_gave():
    b = Batch(Session(), ids=("r1",), name="re_read")
    s, call = b.s, b.invocations[0]
    s.start_tool_call(call)
    page = s.re_read(s.retain_tool_output("t", b"hello world"), 0, 5)
    assert value_error(lambda: s.record_tool_return(call, page.encode())).endswith(
        "re_read must preserve retrieval or host provenance")
    assert value_error(lambda: s.record_tool_return(call, page.encode() + b" ", kind="retrieval")).endswith(
        "retrieval return has no exact admitted receipt")
    s.record_tool_return(call, page.encode(), kind="retrieval")
    assert b.slot(0)["state"] == "returned"


# ----- navigation and adjudication

def test_navigation_requests_and_their_replies():
    s = Session()
    messages = conversation(4)
    catalog = s.catalog(messages, 100000)
    request = s.record_navigation_request(catalog, "pick what matters")
    assert s.record_navigation_reply(request, '{"selected":[]}') is None
    # Both kinds of request answer to both reply members.
    assert s.record_adjudication_reply(request, "answer") is None
    assert s.record_navigation_failure(request, 'no "json"') is None
    assert value_error(lambda: s.record_navigation_request("{}", "p")) == (
        "frame integrity: catalog has no candidate array")
    # The harness's own prompts are no evidence of relevance.
    assert value_error(lambda: s.record_navigation_request(compact({"candidates": [{"cid": request}]}), "p")) == (
        "frame access denied: harness or generated material is not relevance evidence")
    for record in (s.record_navigation_reply, s.record_adjudication_reply, s.record_adjudication_failure):
        assert value_error(lambda: record(s.head(), "x")) == "frame integrity: navigation reply has no recorded request"


def test_adjudication_needs_a_pending_reply():
    s = Session()
    receipt = json.loads(s.record_request(compact({"messages": "go"}), "openai"))
    reply = s.record_reply(receipt["id"], b"done")
    request = s.record_adjudication_request(reply, "is this an answer?")
    assert s.record_adjudication_failure(request, "timeout") is None
    assert s.pending_replies() == [reply]
    s.record_verdict(reply, "answer")
    assert value_error(lambda: s.record_adjudication_request(reply, "again?")) == (
        "frame integrity: adjudication requires an unadjudicated reply")
    assert value_error(lambda: s.record_adjudication_request("zz", "p")).startswith("invalid CID")
