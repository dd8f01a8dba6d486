"""The binding layer, through the test-only module _binding_probe."""
import inspect
import sys

import pytest

import _binding_probe as probe

Event, Counter, Sealed = probe.Event, probe.Counter, probe.Sealed

ARGUMENT_ERRORS = [
    # (call, exception type, text, cause text or None)
    (lambda: probe.root_id(5), TypeError,
     "argument 'root': 'int' object is not an instance of 'str'", "'int' object is not an instance of 'str'"),
    (lambda: probe.root_id(None), TypeError,
     "argument 'root': 'None' is not an instance of 'str'", "'None' is not an instance of 'str'"),
    (lambda: probe.root("k", bytearray(b"x"), 1), TypeError,
     "argument 'material': 'bytearray' object is not an instance of 'bytes'", "'bytearray' object is not an instance of 'bytes'"),
    (lambda: probe.root_id("a", "b"), TypeError, "root_id() takes 1 positional arguments but 2 were given", None),
    (lambda: probe.root_id(), TypeError, "root_id() missing 1 required positional argument: 'root'", None),
    (lambda: probe.root(), TypeError,
     "root() missing 3 required positional arguments: 'kind', 'material', and 'seq'", None),
    (lambda: probe.root("k"), TypeError,
     "root() missing 2 required positional arguments: 'material' and 'seq'", None),
    (lambda: probe.pair("a", "b", "c"), TypeError, "pair() takes from 1 to 2 positional arguments but 3 were given", None),
    (lambda: probe.configure("a", "b"), TypeError,
     "configure() takes from 0 to 1 positional arguments but 2 were given", None),
    (lambda: probe.pair("a", first="b"), TypeError, "pair() got multiple values for argument 'first'", None),
    (lambda: probe.root_id(rot="x"), TypeError, "root_id() got an unexpected keyword argument 'rot'", None),
    (lambda: Event(body_json="{}", parents=[]), TypeError,
     "Event.__new__() got an unexpected keyword argument 'parents'", None),
    (lambda: Event("{}", "abc"), TypeError,
     "argument 'parent_events': Can't extract `str` to `Vec`", "Can't extract `str` to `Vec`"),
    (lambda: Event("{}", 5), TypeError,
     "argument 'parent_events': 'int' object is not an instance of 'Sequence'", "'int' object is not an instance of 'Sequence'"),
    (lambda: Event("{}", [1]), TypeError,
     "argument 'parent_events': 'int' object is not an instance of 'Event'", "'int' object is not an instance of 'Event'"),
    (lambda: Counter().increment("1"), TypeError,
     "argument 'by': 'str' object cannot be interpreted as an integer", "'str' object cannot be interpreted as an integer"),
    (lambda: probe.read_counter(None), TypeError,
     "argument 'counter': 'None' is not an instance of 'Counter'", "'None' is not an instance of 'Counter'"),
    (lambda: probe.read_counter(Event("{}")), TypeError,
     "argument 'counter': 'Event' object is not an instance of 'Counter'", "'Event' object is not an instance of 'Counter'"),
    (lambda: probe.flag(1, 0.5), TypeError,
     "argument 'flag': 'int' object is not an instance of 'bool'", "'int' object is not an instance of 'bool'"),
    (lambda: probe.configure(None), TypeError,
     "argument 'config_json': 'None' is not an instance of 'str'", "'None' is not an instance of 'str'"),
    # Errors other than TypeError pass unchanged, with no parameter prefix.
    (lambda: probe.root("k", b"", -1), OverflowError, "can't convert negative int to unsigned", None),
    (lambda: probe.root("k", b"", 2**64), OverflowError, "int too big to convert", None),
    (lambda: probe.widths(65536, 0, 0), OverflowError, "out of range integral type conversion attempted", None),
    (lambda: probe.widths(0, -1, 0), OverflowError, "out of range integral type conversion attempted", None),
    (lambda: probe.root_id("\ud800"), UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed", None),
    (lambda: probe.fail_with("own failure"), ValueError, "own failure", None),
    (lambda: probe.fail_with("before\0after"), ValueError, "before\0after", None),
    (lambda: probe.fail_as_probe_error("probe failure"), probe.error_type(), "probe failure", None),
    # Members of a class are named after the class.
    (lambda: Counter().increment(), TypeError,
     "Counter.increment() missing 1 required positional argument: 'by'", None),
    (lambda: Counter(1, 2), TypeError,
     "Counter.__new__() takes from 0 to 1 positional arguments but 2 were given", None),
    (lambda: Counter.describe("a", "b"), TypeError,
     "Counter.describe() takes 1 positional arguments but 2 were given", None),
    (lambda: Event.from_json(raw=""), TypeError, "Event.from_json() got an unexpected keyword argument 'raw'", None),
    (lambda: probe.echo_dict([("a", "b")]), TypeError,
     "argument 'files': 'list' object is not an instance of 'dict'", "'list' object is not an instance of 'dict'"),
    (lambda: probe.echo_dict({"a": 1}), TypeError,
     "argument 'files': 'int' object is not an instance of 'str'", "'int' object is not an instance of 'str'"),
    (lambda: probe.echo_dict({b"a": "b"}), TypeError,
     "argument 'files': 'bytes' object is not an instance of 'str'", "'bytes' object is not an instance of 'str'"),
    # A value given as text is read once every argument has its type: a wrong
    # type after it is reported first; its own failure passes unchanged.
    (lambda: probe.span_width("x", "2"), TypeError,
     "argument 'scale': 'str' object cannot be interpreted as an integer",
     "'str' object cannot be interpreted as an integer"),
    (lambda: probe.span_width(3, 2), TypeError,
     "argument 'span': 'int' object is not an instance of 'str'", "'int' object is not an instance of 'str'"),
    (lambda: probe.span_width("x", -1), OverflowError, "can't convert negative int to unsigned", None),
    (lambda: probe.span_width("x", 2), ValueError, "not a span: x", None),
    (lambda: probe.span_or_whole("1"), ValueError, "not a span: 1", None),
    (lambda: probe.span_or_whole(None), TypeError,
     "argument 'span': 'None' is not an instance of 'str'", "'None' is not an instance of 'str'"),
    # A member that reads the text itself does so after its own checks.
    (lambda: probe.span_after("stop", "x"), ValueError, "the word is checked first", None),
    (lambda: probe.span_after("go", "x"), ValueError, "not a span: x", None),
    (lambda: probe.span_after("stop", 1), TypeError,
     "argument 'span': 'int' object is not an instance of 'str'", "'int' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("call, kind, text, cause", ARGUMENT_ERRORS)
def test_argument_errors(call, kind, text, cause):
    with pytest.raises(BaseException) as caught:
        call()
    assert type(caught.value) is kind
    assert str(caught.value) == text
    if cause is None:
        assert caught.value.__cause__ is None
    else:
        assert type(caught.value.__cause__) is TypeError
        assert str(caught.value.__cause__) == cause


def test_values_read_from_text():
    assert probe.span_width("2:5", 2) == "6"
    assert probe.span_width(scale=1, span="0:4") == "4"
    assert probe.span_after("go", "1:3") == "1-3"
    assert probe.span_or_whole() == "0-1"
    assert probe.span_or_whole("2:9") == "2-9"


def test_inherit_cause_policy_takes_over_the_original_cause():
    with pytest.raises(TypeError) as caught:
        probe.inherit(5)
    assert str(caught.value) == "argument 'content': 'int' object is not an instance of 'str'"
    assert caught.value.__cause__ is None


def test_conversions_accept_subclasses_index_and_any_sequence():
    class Text(str):
        pass

    class Blob(bytes):
        pass

    class Index:
        def __index__(self):
            return 7

    assert probe.root(Text("k"), Blob(b"ab"), Index()) == "k:2:7"
    assert probe.root(kind="k", seq=True, material=b"") == "k:0:1"
    assert probe.widths(65535, 2**32 - 1, -(2**63)) == f"65535 {2**32 - 1} {-(2**63)}"
    parent = Event("p")

    class Events:  # a Sequence by registration only
        def __len__(self):
            raise RuntimeError("a failing len is only a size hint")

        def __getitem__(self, i):
            if i < 2:
                return parent
            raise IndexError

    import collections.abc

    collections.abc.Sequence.register(Events)
    for parents in ([parent, parent], (parent, parent), Events()):
        assert Event("c", parents).parents() == ["p", "p"]
    assert Event("c", None).parents() == [] and Event("c").parents() == []
    assert probe.join(("a", "b")) == "a+b"
    assert probe.pair("a") == "a|<none>" and probe.pair("a", None) == "a|<none>"
    assert probe.configure() == "{}" and probe.configure("x") == "x"
    assert probe.flag(True, 1) == ["yes", "1"]


def test_receiver_borrows_refuse_reentry_at_once():
    counter = Counter(2)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        counter.while_exclusive(lambda: counter.value())
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        counter.while_shared(lambda: counter.increment(1))
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        counter.while_exclusive(lambda: counter.increment(1))
    # Shared borrows nest, and every borrow is released on every way out.
    assert counter.while_shared(lambda: counter.while_shared(lambda: counter.count)) == 2
    assert counter.increment(3) == 5


def test_borrow_conflict_is_reported_before_argument_conversion():
    counter = Counter()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        counter.while_exclusive(lambda: counter.increment("not an int"))


def test_chaining_methods_return_their_own_object():
    counter = Counter(1)
    refs = sys.getrefcount(counter)
    assert counter.add(2).add(3).reset(4) is counter and counter.count == 4
    assert sys.getrefcount(counter) == refs  # each call hands out one reference, taken back here
    # A failure raises instead of handing the object back, and changes nothing.
    with pytest.raises(ValueError, match="^a counter only resets downwards$"):
        counter.reset(5)
    with pytest.raises(TypeError, match="^argument 'by': 'str' object cannot be interpreted as an integer$"):
        counter.add("1")
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        counter.while_shared(lambda: counter.add(1))
    assert counter.count == 4 and sys.getrefcount(counter) == refs
    assert Counter.add.__doc__ == "Add `by` and return the counter."
    assert str(inspect.signature(Counter.reset)) == "(self, /, to)"


@pytest.mark.parametrize("call", [probe.exhaust, lambda: Counter().exhaust(), lambda: probe.reserve(2**64 - 1)],
                         ids=["function", "method", "size past the largest"])
def test_memory_running_out_is_the_modules_ordinary_error(call):
    # Not the panic exception: an allocation sized by an argument may fail
    # without any invariant being broken, and a size no container can hold
    # (std::length_error) is the same failure.
    with pytest.raises(probe.error_type()) as caught:
        call()
    assert str(caught.value) == "memory exhausted" and caught.value.__cause__ is None


def test_panic_is_a_base_exception_with_the_message():
    panic_type = probe.panic_type()
    assert issubclass(panic_type, BaseException) and not issubclass(panic_type, Exception)
    with pytest.raises(panic_type, match="^invariant broken on purpose$"):
        try:
            probe.panic()
        except Exception:  # must not catch it
            pytest.fail("the panic exception was caught as an Exception")


def test_class_shapes():
    assert Event.__module__ == "builtins" and Event.__qualname__ == "Event"
    assert Counter.__module__ == "vorn_agent._vorn_agent.probe" and Counter.__qualname__ == "Counter"
    for cls in (Event, Counter, Sealed):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    counter = Counter()
    with pytest.raises(AttributeError):
        counter.count = 3
    with pytest.raises(AttributeError):
        counter.anything = 3
    with pytest.raises(TypeError):
        __import__("weakref").ref(counter)
    with pytest.raises(TypeError, match="cannot create"):
        Sealed()
    assert probe.make_sealed().label == "sealed"
    assert repr(Counter(4)) == "Counter(count=4)"
    assert Counter.zero().count == 0 and Counter(1).zero().count == 0
    assert Counter.describe("x") == "counter: x"
    Counter.extra = 1  # class objects are not immutable
    assert Counter.extra == 1
    # Identity semantics: no equality or hashing of their own.
    assert Event("a") != Event("a") and hash(counter) == hash(counter)


def test_docstrings_carry_text_signatures():
    assert probe.root.__doc__ == "Address an operator_prompt, user_action, or harness_event by its bytes."
    assert probe.root.__text_signature__ == "(kind, material, seq)"
    assert Event.__doc__ == "Structural admission does not grant host authority or verify payload bytes."
    assert Event.__text_signature__ == "(body_json, parent_events=None)"
    assert Counter.increment.__doc__ == "Add `by` and return the new count."
    assert Counter.value.__doc__ is None  # an empty description leaves only the signature
    assert str(inspect.signature(probe.root)) == "(kind, material, seq)"
    assert str(inspect.signature(probe.configure)) == "(config_json='{}')"
    assert str(inspect.signature(Counter.increment)) == "(self, /, by)"
    assert str(inspect.signature(Counter(1).increment)) == "(by)"
    assert str(inspect.signature(Counter.zero)) == "()"
    assert str(inspect.signature(Event.from_json)) == "(raw_json, parent_events=None)"
    assert str(inspect.signature(Event)) == "(body_json, parent_events=None)"
    assert Sealed.__doc__ == "Made only by `make_sealed`."
    assert probe.root.__module__ == "_binding_probe" and probe.root.__self__ is probe


def test_module_members_and_exception_types():
    assert probe.__all__[:6] == ["Event", "Counter", "Sealed", "Record", "root", "root_id"]
    error = probe.error_type()
    assert error is probe.error_type()
    assert error.__name__ == "PyProbeError" and error.__module__ == "_vorn_agent"
    assert error.__doc__ is None and issubclass(error, Exception)
    with pytest.raises(error) as caught:
        probe.fail_as_probe_error("one argument")
    assert caught.value.args == ("one argument",)


FILLED, EMPTY = probe.make_record(True), probe.make_record(False)

ATTRIBUTES = [
    # (attribute, value in the filled record, value in the empty one)
    ("text", "caf\u00e9", ""),
    ("number", 2**64 - 1, 0),
    ("offset", -7, 0),
    ("flag", True, False),
    ("ratio", 0.25, 0.0),
    ("maybe_text", "there", None),
    ("texts", ["a", "b"], []),
    ("gaps", [1, None], []),
    ("texts_count", 2, 0),
]


@pytest.mark.parametrize("name, filled, empty", ATTRIBUTES)
def test_attributes_convert_data_members_by_their_type(name, filled, empty):
    for record, expected in ((FILLED, filled), (EMPTY, empty)):
        value = getattr(record, name)
        assert value == expected and type(value) is type(expected)
    with pytest.raises(AttributeError):
        setattr(FILLED, name, filled)


def test_nested_attributes_are_new_instances_holding_copies():
    Record = type(FILLED)
    assert type(FILLED.sealed) is Sealed and FILLED.sealed.label == "one"
    assert FILLED.sealed is not FILLED.sealed
    assert FILLED.maybe_sealed.label == "two" and EMPTY.maybe_sealed is None
    assert [item.label for item in FILLED.sealed_list] == ["x", "y"] and EMPTY.sealed_list == []
    assert FILLED.texts is not FILLED.texts  # every read is a new list
    assert Record.text.__doc__ == "The text." and Record.number.__doc__ == "" and Record.offset.__doc__ is None
    assert Record.texts_count.__doc__ == "How many texts."


def test_str_dicts_keep_their_order():
    class Text(str):
        pass

    class Ordered(dict):
        pass

    for given in ({"b": "1", Text("a"): "2"}, Ordered(b="1", a="2")):
        echoed = probe.echo_dict(given)
        assert type(echoed) is dict and list(echoed.items()) == [("b", "1"), ("a", "2")]


def test_methods_without_parameters_refuse_arguments():
    with pytest.raises(TypeError):
        Counter().value(1)
    with pytest.raises(TypeError):
        probe.make_sealed(1)
