"""The frame submodule's shape: members, docstrings and argument errors."""
import pytest

import vorn_agent._vorn_agent as top

frame = top.frame

NAMES = ["Event", "root", "root_id", "elide", "unit_id", "verify_unit", "unit_canonical",
         "unit_identity_canonical", "canonical_id", "unit_from_canonical"]

FUNCTIONS = [
    ("root", "(kind, material, seq)", "Address an operator_prompt, user_action, or harness_event by its bytes."),
    ("root_id", "(root)", "Derive a structured root CID from a JSON root record."),
    ("elide", "(source, start, end, root_id)", "Seal an elision over the half-open byte range [start, end)."),
    ("unit_id", "(unit)", "Admit a JSON unit and return its derivation CID."),
    ("verify_unit", "(unit, source)", "Verify the admitted unit against source bytes and return the selected bytes."),
    ("unit_canonical", "(unit)", "Encode the admitted unit's wire form, including lifecycle, for transfer."),
    ("unit_identity_canonical", "(unit)",
     "The derivation bytes that define the unit CID, independent of lifecycle."),
    ("canonical_id", "(canonical)",
     "Validate canonical structured bytes and derive their CID through the shared codec."),
    ("unit_from_canonical", "(canonical)", "Decode canonical bytes, then cross the same unit admission boundary."),
]


def test_members_in_order():
    assert frame.__all__ == NAMES
    assert frame.__name__ == "frame"
    assert top.__all__[:2] == ["frame", "harness"]
    assert top.harness.__all__ == ["Session"]


@pytest.mark.parametrize("name, signature, description", FUNCTIONS)
def test_function_docstrings(name, signature, description):
    function = getattr(frame, name)
    assert function.__module__ == "frame"
    assert function.__text_signature__ == signature
    assert function.__doc__ == description


def test_event_class_shape():
    Event = frame.Event
    assert Event.__module__ == "builtins" and Event.__qualname__ == "Event"
    assert Event.__text_signature__ == "(body_json, parent_events=None)"
    assert Event.__doc__ == "Structural admission does not grant host authority or verify payload bytes."
    assert Event.from_json.__text_signature__ == "(raw_json, parent_events=None)"
    assert Event.from_canonical.__text_signature__ == "(canonical, parent_events=None)"
    for method in ("id", "to_json", "body", "depth", "parents", "canonical"):
        assert getattr(Event, method).__text_signature__ == "($self)"
        assert getattr(Event, method).__doc__ is None
    with pytest.raises(TypeError):
        class Sub(Event):  # noqa: F841
            pass


ARGUMENT_ERRORS = [
    (lambda: frame.root_id(5), TypeError, "argument 'root': 'int' object is not an instance of 'str'"),
    (lambda: frame.root_id(None), TypeError, "argument 'root': 'None' is not an instance of 'str'"),
    (lambda: frame.root("operator_prompt", bytearray(b"x"), 0), TypeError,
     "argument 'material': 'bytearray' object is not an instance of 'bytes'"),
    (lambda: frame.root_id("a", "b"), TypeError, "root_id() takes 1 positional arguments but 2 were given"),
    (lambda: frame.verify_unit("{}"), TypeError, "verify_unit() missing 1 required positional argument: 'source'"),
    (lambda: frame.root(), TypeError,
     "root() missing 3 required positional arguments: 'kind', 'material', and 'seq'"),
    (lambda: frame.Event("{}", "abc"), TypeError, "argument 'parent_events': Can't extract `str` to `Vec`"),
    (lambda: frame.Event("{}", 5), TypeError,
     "argument 'parent_events': 'int' object is not an instance of 'Sequence'"),
    (lambda: frame.Event("{}", [1]), TypeError, "argument 'parent_events': 'int' object is not an instance of 'Event'"),
    (lambda: frame.Event.from_canonical("a0"), TypeError,
     "argument 'canonical': 'str' object is not an instance of 'bytes'"),
    (lambda: frame.Event(body_json="{}", parents=[]), TypeError,
     "Event.__new__() got an unexpected keyword argument 'parents'"),
]


@pytest.mark.parametrize("call, kind, text", ARGUMENT_ERRORS)
def test_argument_errors(call, kind, text):
    with pytest.raises(kind) as raised:
        call()
    assert type(raised.value) is kind and str(raised.value) == text
    if text.startswith("argument '"):
        assert type(raised.value.__cause__) is TypeError


def test_integer_errors_are_the_hosts_own():
    with pytest.raises(OverflowError) as raised:
        frame.elide(b"x", -1, 1, "b")
    assert not str(raised.value).startswith("argument")
    with pytest.raises(OverflowError):
        frame.root("operator_prompt", b"", 2**64)


def test_arguments_are_converted_before_any_work():
    # A bad kind word and a bad seq: the seq's conversion error comes first.
    with pytest.raises(OverflowError):
        frame.root("nonsense", b"", -1)
    # Keywords work for every parameter.
    assert frame.root(kind="user_action", material=b"", seq=1) == frame.root("user_action", b"", 1)
