"""harness.Session: creation, the run's accessors, the writer check, requests,
their replay, transcripts and host messages."""
import fcntl
import gc
import json
import os

import pytest

import vorn_agent._vorn_agent as top
from session_checks import LATCH, assert_members, value_error

Session = top.harness.Session

DEFAULT_CONFIG = (
    '{"authority":"local-session","authority_context":null,"max_catalog_entries":64,'
    '"max_fetched_bytes":4194304,"max_dereferences":32,"max_navigation_calls":8,"max_retries":2,'
    '"max_elapsed_ms":30000,"max_history_nodes":100000,"max_record_bytes":67108864,'
    '"max_slice_bytes":16384,"auxiliary":null,"hermetic":false,"admitted_inputs":[]}'
)


@pytest.fixture(params=["memory", "directory"])
def session(request, tmp_path):
    return Session() if request.param == "memory" else Session(directory=str(tmp_path / "store"))


# ----- the class

METHODS = [
    ("run_id", "($self)", None),
    ("checkpoint_path", "($self)", None),
    ("config", "($self)", None),
    ("head", "($self)", "The durable head to retain for a subsequent restore."),
    ("restored_messages", "($self)", None),
    ("tool_call", "($self, invocation)", None),
    ("replay", "($self, request)", "Replay the verified bytes of a previously recorded request."),
    ("pending_replies", "($self)", "Observations which still need a verdict; a pending reply is not success."),
    ("ensure_writer", "($self)", "Verify this process still owns the current run before host side effects."),
    ("record_request", "($self, body_json, format)",
     "Record the exact request before dispatch, returning its JSON receipt."),
    ("record_rendered_request", "($self, body_json, format, messages_json)", None),
    ("record_intervention", "($self, text, parent)",
     "Append an explicit host intervention, preserving its causal parent."),
    ("record_messages", "($self, messages_json)", None),
    ("record_host_message", "($self, text, parent)", None),
    ("record_host_envelope", "($self, message_json, parent)", None),
]


def test_class_shape():
    assert top.harness.__all__ == ["Session"]
    assert Session.__module__ == "builtins" and Session.__qualname__ == "Session"
    assert Session.__text_signature__ == '(config_json="{}", directory=None)'
    assert Session.__doc__ == ""  # the text signature and nothing more
    assert_members(METHODS)
    with pytest.raises(TypeError):
        class Sub(Session):  # noqa: F841
            pass


ARGUMENT_ERRORS = [
    (lambda s: Session(5), "argument 'config_json': 'int' object is not an instance of 'str'"),
    (lambda s: Session("{}", b"d"), "argument 'directory': 'bytes' object is not an instance of 'str'"),
    (lambda s: Session(directory=None, store="x"), "Session.__new__() got an unexpected keyword argument 'store'"),
    (lambda s: s.record_request("{}"), "Session.record_request() missing 1 required positional argument: 'format'"),
    (lambda s: s.replay(b"x"), "argument 'request': 'bytes' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("call, text", ARGUMENT_ERRORS)
def test_argument_errors(call, text):
    with pytest.raises(TypeError) as raised:
        call(Session())
    assert str(raised.value) == text


# ----- creation and accessors

def test_in_memory_defaults():
    s = Session()
    assert s.config() == DEFAULT_CONFIG
    assert Session("{}").config() == DEFAULT_CONFIG
    assert s.checkpoint_path() is None
    assert s.pending_replies() == []
    assert s.restored_messages() == "[]"
    assert s.ensure_writer() is None
    # Each creation names a new run.
    assert s.run_id() != Session().run_id()


def test_directory_store(tmp_path):
    directory = tmp_path / "a" / "b"
    s = Session(directory=str(directory))
    path = s.checkpoint_path()
    assert path == os.path.realpath(directory) + "/heads/" + s.run_id()
    with open(path) as head_file:
        assert head_file.read() == s.head() + "\n"


def test_config_is_the_contract_given():
    contract = {"authority": "local-session", "max_retries": 0, "auxiliary": {"b": 1, "a": [True]},
                "admitted_inputs": ["z", "a"], "hermetic": True}
    config = json.loads(Session(json.dumps(contract)).config())
    assert list(config) == list(json.loads(DEFAULT_CONFIG))
    assert config["max_retries"] == 0 and config["hermetic"] is True
    assert config["admitted_inputs"] == ["a", "z"]
    assert '"auxiliary":{"a":[true],"b":1}' in Session(json.dumps(contract)).config()


CONTRACT_REFUSALS = [
    ('{"max_record_bytes":0}', "harness budget exhausted: record bytes limit must be positive"),
    ('{"max_dereferences":0}', "frame access denied: authority and all hard budgets must be nonempty"),
    ('{"authority":""}', "frame access denied: authority and all hard budgets must be nonempty"),
    ('{"hermetic":true}', "frame access denied: hermetic sessions require an explicit admitted-input contract"),
]


@pytest.mark.parametrize("contract, text", CONTRACT_REFUSALS)
@pytest.mark.parametrize("stored", [False, True])
def test_contract_refusals(contract, text, stored, tmp_path):
    directory = tmp_path / "store"
    assert value_error(lambda: Session(contract, str(directory) if stored else None)) == text
    assert not (directory / "heads").exists() or not os.listdir(directory / "heads")


def test_unreadable_contract():
    assert value_error(lambda: Session('{"max_retries":"2"}')).startswith("invalid type: ")
    assert value_error(lambda: Session('{"nope":1}')).startswith("unknown field `nope`")
    assert value_error(lambda: Session("{} x")) == "trailing characters at line 1 column 4"


# ----- the writer

def test_head_moved_by_someone_else_latches(tmp_path):
    s = Session(directory=str(tmp_path))
    run, head, other = s.run_id(), s.head(), Session().head()
    with open(s.checkpoint_path(), "w") as head_file:
        head_file.write(other + "\n")
    assert value_error(s.ensure_writer) == (
        f"run writer conflict: run {run} expected head {head}, current head {other}; "
        "resume the current locator or create a new run explicitly")
    # Latched: every recording method refuses, the accessors still answer.
    assert value_error(s.ensure_writer) == LATCH
    assert value_error(lambda: s.record_request('{"messages":"hi"}', "openai")) == LATCH
    assert value_error(s.restored_messages) == LATCH
    assert value_error(lambda: s.tool_call(head)) == LATCH
    assert (s.head(), s.run_id(), s.config(), s.pending_replies()) == (head, run, DEFAULT_CONFIG, [])


def lock_is_free(path):
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


@pytest.mark.parametrize("restored", [False, True])
def test_lock_lives_with_the_session_not_with_forked_children(tmp_path, restored):
    s = Session(directory=str(tmp_path))
    if restored:
        head = s.head()
        del s
        s = Session.restore(str(tmp_path), head, "local-session")
    lock = os.path.join(os.path.realpath(tmp_path), "locks", s.run_id())
    assert not lock_is_free(lock)
    child = os.fork()
    if child == 0:
        del s
        gc.collect()
        os._exit(0)
    _, status = os.waitpid(child, 0)
    assert status == 0
    assert not lock_is_free(lock)
    del s
    assert lock_is_free(lock)


# ----- requests

def test_request_receipt_and_replay(session):
    head = session.head()
    receipt = session.record_request('{"messages":"hi","model":"m"}', "openai")
    assert list(json.loads(receipt)) == ["bytes", "id", "projection"]
    fields = json.loads(receipt)
    assert fields["bytes"] == '{"messages":[{"content":"hi","role":"user"}],"model":"m"}'
    assert session.head() != head
    assert session.replay(fields["id"]) == fields["bytes"].encode()
    assert session.replay(request=fields["id"]) == fields["bytes"].encode()
    # Replaying journals nothing.
    assert session.head() != head and session.replay(fields["id"]) == fields["bytes"].encode()


def test_rendered_request_uses_the_provider_dialect():
    s = Session()
    receipt = json.loads(s.record_rendered_request(
        '{"model":"m"}', "anthropic", '[{"role":"system","content":"be brief"},{"role":"user","content":"hi"}]'))
    body = json.loads(receipt["bytes"])
    assert body["system"] == "be brief" and body["model"] == "m"
    assert [m["role"] for m in body["messages"]] == ["user"]
    assert s.replay(receipt["id"]) == receipt["bytes"].encode()


REQUEST_REFUSALS = [
    (lambda s: s.record_request("[]", "openai"), "frame integrity: request must be an object"),
    (lambda s: s.record_request('{"input":"x"}', "openai"), "frame integrity: request has no message input"),
    (lambda s: s.record_request('{"messages":5}', "openai"), "frame integrity: request has no message input"),
    (lambda s: s.record_rendered_request("{}", "openai-messages-v1", "[]"),
     "frame integrity: unsupported provider renderer"),
    (lambda s: s.record_request('{"messages":', "openai"), "EOF while parsing a value at line 1 column 12"),
    (lambda s: s.record_rendered_request("{}", "openai", "{}"), None),
    (lambda s: s.replay("x"), None),
    (lambda s: s.replay(s.run_id()), "frame access denied: request is outside this session"),
]


@pytest.mark.parametrize("call, text", REQUEST_REFUSALS)
def test_request_refusals_leave_the_session_usable(call, text):
    s = Session()
    head = s.head()
    message = value_error(lambda: call(s))
    if text is not None:
        assert message == text
    assert s.head() == head
    json.loads(s.record_request('{"messages":"hi"}', "openai"))


def test_provider_format_is_pinned_by_the_first_request():
    s = Session()
    s.record_request('{"messages":"hi"}', "openai")
    head = s.head()
    assert value_error(lambda: s.record_request('{"messages":"x"}', "anthropic")) == (
        "frame access denied: provider format changed within the session")
    assert s.head() == head
    json.loads(s.record_request('{"messages":"again"}', "openai"))


def test_replay_belongs_to_its_session():
    s, other = Session(), Session()
    request = json.loads(s.record_request('{"messages":"hi"}', "openai"))["id"]
    assert value_error(lambda: other.replay(request)) == "frame access denied: request is outside this session"
    assert value_error(lambda: s.replay("bafy")).startswith("invalid CID: ")


# ----- transcripts and host messages

def test_recorded_transcript_is_restored_as_messages(session):
    messages = [{"role": "user", "content": "hi"}, {"role": "assistant", "content": "hello"}]
    assert session.record_messages(json.dumps(messages)) is None
    assert json.loads(session.restored_messages()) == messages


HOST_REFUSALS = [
    (lambda s, p: s.record_host_envelope('{"role":"assistant","content":"x"}', p),
     "frame integrity: host envelope must be a user or tool message"),
    (lambda s, p: s.record_host_envelope('{"role":"user"', p), "EOF while parsing an object at line 1 column 14"),
    (lambda s, p: s.record_host_message("hi", "not a cid"), None),
    (lambda s, p: s.record_intervention("hi", "not a cid"), None),
    (lambda s, p: s.record_messages('{"role":"user"}'), None),
]


@pytest.mark.parametrize("call, text", HOST_REFUSALS)
def test_host_message_refusals_journal_nothing(call, text):
    s = Session()
    head = s.head()
    message = value_error(lambda: call(s, s.run_id()))
    if text is not None:
        assert message == text
    assert s.head() == head
    assert s.ensure_writer() is None


def test_host_message_needs_an_admitted_parent():
    # The run's own node is no event: naming it as a parent is refused
    # before anything is journalled.
    s = Session()
    head = s.head()
    for call in (lambda: s.record_host_message("hi", s.run_id()), lambda: s.record_intervention("hi", s.run_id())):
        assert value_error(call).startswith("frame integrity: ")
    assert s.head() == head and s.ensure_writer() is None


def test_tool_call_of_an_unknown_invocation():
    s = Session()
    assert value_error(lambda: s.tool_call(s.run_id())) == "frame integrity: tool invocation is not admitted"
    assert value_error(lambda: s.tool_call("zz")).startswith("invalid CID: ")
