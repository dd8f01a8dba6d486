"""harness.Session: restore from a verified head, the turn's budget and its
newest message, replies, verdicts, failures, control outcomes and the replies
to auxiliary requests."""
import json

import pytest

import vorn_agent._vorn_agent as top
from session_checks import LATCH, assert_members, value_error

Session = top.harness.Session


def replied(session):
    """A request and its pending reply: (receipt, reply CID)."""
    receipt = json.loads(session.record_request('{"messages":"hi","model":"m"}', "openai"))
    return receipt, session.record_reply(receipt["id"], b"resp")


MEMBERS = [
    ("restore", "(directory, head, authority)",
     "Restore only after the recorded run and its authority have been verified."),
    ("restore_with_config", "(directory, head, config_json)", None),
    ("last_message", "($self)", None),
    ("start_turn", "($self)", "Reset the host's per-turn navigation and elapsed-time budgets."),
    ("account_navigation_elapsed", "($self, milliseconds)",
     "Charge the host's external navigation work to the same elapsed budget."),
    ("record_reply", "($self, request, bytes)", "Record an observation before it can receive a verdict."),
    ("record_verdict", "($self, reply, verdict)", "Classify an observation as answer, narration, or question."),
    ("record_failure", "($self, reply, error)",
     "Record failed adjudication without turning a pending reply into success."),
    ("record_outcome", "($self, reply, outcome, delivered)", None),
    ("record_model_message", "($self, reply, text)", None),
    ("record_navigation_reply", "($self, request, reply)", None),
    ("record_navigation_failure", "($self, request, error)", None),
    ("record_adjudication_reply", "($self, request, reply)", None),
    ("record_adjudication_failure", "($self, request, error)", None),
]


def test_member_signatures():
    assert_members(MEMBERS)


# ----- restore

def test_one_writer_per_run_and_only_its_current_head_resumes(tmp_path):
    directory = str(tmp_path)
    s1 = Session(directory=directory)
    s1.record_messages('[{"role":"user","content":"hi"}]')
    receipt = json.loads(s1.record_request('{"messages":"hi"}', "openai"))
    run, h = s1.run_id(), s1.head()
    assert value_error(lambda: Session.restore(directory, h, "local-session")) == (
        f"run writer conflict: run {run} already has a writer; release its session before resuming")

    del s1
    s2 = Session.restore(directory, h, "local-session")
    assert type(s2) is Session and s2.run_id() == run
    # The restore journalled its own record: the head moved on.
    h2 = s2.head()
    assert h2 != h
    assert s2.replay(receipt["id"]) == receipt["bytes"].encode()
    assert json.loads(s2.restored_messages()) == [{"content": "hi", "role": "user"}]
    del s2

    assert value_error(lambda: Session.restore(directory, h, "local-session")) == (
        f"run writer conflict: run {run} expected head {h}, current head {h2}; "
        "resume the current locator or create a new run explicitly")
    assert Session.restore(directory=directory, head=h2, authority="local-session").run_id() == run


def test_restore_refusals(tmp_path):
    s1 = Session('{"max_retries":1}', str(tmp_path / "store"))
    directory, head = str(tmp_path / "store"), s1.head()
    del s1
    missing = tmp_path / "missing"
    # A bad head opens nothing, not even the directory.
    assert value_error(lambda: Session.restore(str(missing), "not a cid", "local-session")).startswith("invalid CID: ")
    assert value_error(lambda: Session.restore_with_config(str(missing), "x", "{}")).startswith("invalid CID: ")
    assert not missing.exists()
    refusals = [
        (lambda: Session.restore(directory, head, "someone-else"),
         "frame access denied: unsupported schema, authority, or hermetic resume"),
        (lambda: Session.restore_with_config(directory, head, "{}"),
         "frame access denied: resume settings differ from the recorded run contract"),
        (lambda: Session.restore_with_config(directory, head, '{"max_dereferences":0}'),
         "frame access denied: authority and all hard budgets must be nonempty"),
        (lambda: Session.restore_with_config(directory, head, '{"hermetic":true}'),
         "frame access denied: hermetic sessions require an explicit admitted-input contract"),
        (lambda: Session.restore_with_config(directory, head, '{"max_retries":"1"}'), None),
    ]
    for call, text in refusals:
        message = value_error(call)
        assert text is None or message == text
    # None of them took the lock or journalled: the recorded contract resumes.
    restored = Session.restore_with_config(directory, head, '{"max_retries":1}')
    assert json.loads(restored.config())["max_retries"] == 1


def test_restore_arguments_are_texts():
    with pytest.raises(TypeError) as raised:
        Session.restore("d", None, "local-session")
    assert str(raised.value) == "argument 'head': 'None' is not an instance of 'str'"


# ----- the turn

def test_navigation_time_saturates_and_refuses_negative_charges():
    s = Session()
    head = s.head()
    for milliseconds in (0, 1500, 2**64 - 1, 2**64 - 1):
        assert s.account_navigation_elapsed(milliseconds) is None
    assert s.head() == head  # nothing is journalled
    for bad, error in ((-1, OverflowError), (2**64, OverflowError), ("1", TypeError)):
        with pytest.raises(error):
            s.account_navigation_elapsed(bad)


def test_last_message_follows_the_turn():
    s = Session()
    assert s.last_message() is None
    s.start_turn()
    assert s.last_message() is None
    s.record_messages('[{"role":"user","content":"hi"},{"role":"assistant","content":"hello"}]')
    s.start_turn()
    transcript_end = s.last_message()
    assert transcript_end is not None
    envelope = s.record_host_envelope('{"role":"user","content":"go on"}', transcript_end)
    assert s.last_message() == envelope
    # A new turn starts again from the transcript.
    assert s.start_turn() is None
    assert s.last_message() == transcript_end


# ----- replies, verdicts, failures and outcomes

def test_a_reply_is_pending_until_its_verdict(tmp_path):
    s = Session(directory=str(tmp_path))
    receipt, reply = replied(s)
    assert s.pending_replies() == [reply]
    message = s.record_model_message(reply, "hello")
    assert s.last_message() == message
    assert s.record_verdict(reply, "answer") is None
    assert s.pending_replies() == []
    assert value_error(lambda: s.record_verdict(reply, "answer")) == (
        "frame integrity: verdict requires an unadjudicated observation")
    assert value_error(lambda: s.record_failure(reply, "late")) == (
        "frame integrity: failure requires an unadjudicated observation")
    assert value_error(lambda: s.record_model_message(reply, "more")) == (
        "frame integrity: model text requires an unadjudicated reply")
    assert s.record_outcome(reply, "deliver", "hello") is None
    # The pending set and the transcript come back with the run.
    head = s.head()
    del s
    restored = Session.restore(str(tmp_path), head, "local-session")
    assert restored.pending_replies() == []
    assert restored.replay(receipt["id"]) == receipt["bytes"].encode()


def test_a_failed_adjudication_is_no_answer():
    s = Session()
    _, reply = replied(s)
    assert s.record_failure(reply, "judge timed out") is None
    assert s.pending_replies() == []
    # Delivering needs an answer verdict: the verifier refuses it inside the
    # append, which latches the session.
    assert value_error(lambda: s.record_outcome(reply, "deliver", "x")).startswith("frame integrity: ")
    assert value_error(s.ensure_writer) == LATCH


def test_a_terminal_outcome_cannot_be_replaced():
    s = Session()
    _, reply = replied(s)
    s.record_verdict(reply, "answer")
    s.record_outcome(reply, "deliver", "x")
    assert value_error(lambda: s.record_outcome(reply, "failed", "x")) == (
        "frame integrity: reply already has a terminal control outcome")
    assert value_error(s.ensure_writer) == LATCH
    assert value_error(lambda: s.record_messages("[]")) == LATCH


REFUSALS = [
    # Argument checks come first, and in this order.
    (lambda s, r: s.record_verdict("not a cid", "Answer"),
     "unknown variant `Answer`, expected one of `answer`, `narration`, `question`"),
    (lambda s, r: s.record_verdict("not a cid", "answer"), "invalid CID: "),
    (lambda s, r: s.record_reply("not a cid", b"x"), "invalid CID: "),
    (lambda s, r: s.record_outcome(r, "tool_dispatch", "x"),
     "frame integrity: tool dispatch requires normalized call records"),
    (lambda s, r: s.record_outcome(r, "done", "x"), "frame integrity: unknown variant `done`, expected one of "),
    (lambda s, r: s.record_outcome(s.run_id(), "continue", "x"), "frame integrity: outcome observation is absent"),
    (lambda s, r: s.record_reply(s.run_id(), b"x"), "frame access denied: reply has no admitted request"),
    (lambda s, r: s.record_verdict(s.run_id(), "question"),
     "frame integrity: verdict requires an unadjudicated observation"),
    (lambda s, r: s.record_failure(s.run_id(), "x"), "frame integrity: failure requires an unadjudicated observation"),
    (lambda s, r: s.record_model_message(s.run_id(), "x"), "frame integrity: model text requires an unadjudicated reply"),
] + [
    (lambda s, r, name=name: getattr(s, name)(r, "x"), "frame integrity: navigation reply has no recorded request")
    for name in ("record_navigation_reply", "record_navigation_failure",
                 "record_adjudication_reply", "record_adjudication_failure")
]


@pytest.mark.parametrize("call, text", REFUSALS)
def test_refusals_journal_nothing(call, text):
    s = Session()
    _, reply = replied(s)
    head = s.head()
    assert value_error(lambda: call(s, reply)).startswith(text)
    assert s.head() == head and s.pending_replies() == [reply]
    assert s.ensure_writer() is None


def test_outcome_needs_a_model_observation():
    s = Session()
    _, reply = replied(s)
    note = s.record_host_message("a note", reply)
    assert value_error(lambda: s.record_outcome(note, "continue", "x")) == (
        "frame integrity: outcome must name a model observation")


def test_reply_bytes_must_be_bytes():
    s = Session()
    receipt, _ = replied(s)
    with pytest.raises(TypeError) as raised:
        s.record_reply(receipt["id"], bytearray(b"x"))
    assert str(raised.value) == "argument 'bytes': 'bytearray' object is not an instance of 'bytes'"


@pytest.mark.parametrize("name", ["record_navigation_reply", "record_navigation_failure",
                                  "record_adjudication_reply", "record_adjudication_failure"])
def test_auxiliary_answers_are_journalled(name):
    # A harness intervention derived from the reply stands for the request
    # the host asked its judge.
    s = Session()
    _, reply = replied(s)
    asked = s.record_intervention("is this an answer?", reply)
    head = s.head()
    assert getattr(s, name)(asked, 'yes, "answer"') is None
    assert s.head() != head and s.ensure_writer() is None
    # An adjudication leaves the reply pending: only a verdict or a failure ends it.
    assert s.pending_replies() == [reply]
