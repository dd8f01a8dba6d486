"""The core submodule: its members, Tier and the shared VornError type."""
import pytest

import vorn_agent._vorn_agent as top
from vorn_agent._vorn_agent import core, inference

Tier = core.Tier
TIERS = [(Tier.Fast, 0, "FAST", "Tier.Fast"), (Tier.Standard, 1, "STANDARD", "Tier.Standard"),
         (Tier.Complex, 2, "COMPLEX", "Tier.Complex"), (Tier.Review, 3, "REVIEW", "Tier.Review")]


def test_members_and_the_shared_error_type():
    assert core.__name__ == "core"
    assert core.__all__ == ["Tier", "Classification", "Router", "ModelId", "SessionId", "BackendConfig",
                            "ProviderConfig", "Config", "VornError"]
    assert top.__all__.index("core") == top.__all__.index("harness") + 1
    error = core.VornError
    assert error is inference.VornError
    assert (error.__name__, error.__module__, error.__doc__) == ("PyVornError", "_vorn_agent", None)
    assert error.__bases__ == (Exception,)
    assert error("text").args == ("text",)


def test_tier_class_shape():
    assert Tier.__module__ == "vorn_agent._vorn_agent.core" and Tier.__qualname__ == "Tier"
    assert Tier.__doc__.startswith("Tier label routed by [`PyRouter`].")
    assert Tier.parse.__text_signature__ == "($cls, s)"
    assert Tier.parse.__doc__.startswith("Parse a canonical UPPER-CASE label back into a tier.")
    with pytest.raises(TypeError):
        Tier()
    with pytest.raises(TypeError):
        type("Sub", (Tier,), {})


@pytest.mark.parametrize("tier, number, label, text", TIERS)
def test_tier_forms(tier, number, label, text):
    assert (int(tier), str(tier), repr(tier)) == (number, label, text)
    assert type(tier) is Tier
    assert Tier.parse(label) is tier
    assert Tier.parse(label.lower()) is tier


@pytest.mark.parametrize("text", [" FAST", "FAST ", "fast\n", "", "quick", "r\u00e9view", "F\u0041ST\u0000",
                                  "fast\ud800"])
def test_parse_refuses_with_the_upper_cased_copy(text):
    # A lone surrogate has no UTF-8 form: it is read, and shown, as U+FFFD.
    upper = "".join(c.upper() if "a" <= c <= "z" else c for c in text).replace("\ud800", "\ufffd")
    with pytest.raises(core.VornError) as raised:
        Tier.parse(text)
    assert raised.value.args == (f"invalid tier: {upper} (expected FAST|STANDARD|COMPLEX|REVIEW)",)


def test_parse_argument_errors():
    with pytest.raises(TypeError, match="argument 's'"):
        Tier.parse(5)
    assert Tier.parse(s="review") is Tier.Review
    assert Tier.Fast.parse("COMPLEX") is Tier.Complex


@pytest.mark.parametrize("left, right, equal", [
    (Tier.Standard, Tier.Standard, True),
    (Tier.Standard, Tier.Review, False),
    (Tier.Standard, 1, True),
    (1, Tier.Standard, True),
    (Tier.Complex, 2, True),
    (Tier.Complex, 3, False),
    (Tier.Standard, True, True),
    (Tier.Standard, 1.0, False),
    (1.0, Tier.Standard, False),
    (Tier.Standard, "STANDARD", False),
    (Tier.Fast, 2 ** 80, False),
    (Tier.Fast, None, False),
])
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


def test_no_ordering_and_no_hash():
    for compare in (lambda: Tier.Fast < Tier.Review, lambda: Tier.Fast >= 0, lambda: 0 <= Tier.Fast):
        with pytest.raises(TypeError):
            compare()
    assert Tier.__hash__ is None
    with pytest.raises(TypeError):
        hash(Tier.Fast)
    with pytest.raises(TypeError):
        {Tier.Fast}


def test_tier_objects_are_read_only():
    with pytest.raises(AttributeError):
        Tier.Fast.x = 1
