"""The router, its classifications, and the identifier classes of core."""
import pytest

from vorn_agent._vorn_agent import core

Tier, Router, ModelId, SessionId = core.Tier, core.Router, core.ModelId, core.SessionId


@pytest.mark.parametrize("prompt, tier, confidence, reason", [
    ("", Tier.Fast, 0.7, "short prompt (0 chars < 200)"),
    ("Please REVIEW", Tier.Review, 0.85, "review keyword detected"),
    ("preview then refactor", Tier.Review, 0.85, "review keyword detected"),
    ("upgrade", Tier.Review, 0.85, "review keyword detected"),
    ("self-critique", Tier.Review, 0.85, "review keyword detected"),
    ("rearchitecting", Tier.Complex, 0.8, "complex keyword detected"),
    ("ReDesign it", Tier.Complex, 0.8, "complex keyword detected"),
    ("r\u00e9view \uff52eview", Tier.Fast, 0.7, "short prompt (16 chars < 200)"),
    ("a" * 199, Tier.Fast, 0.7, "short prompt (199 chars < 200)"),
    ("a" * 200, Tier.Standard, 0.5, "no keyword match, length >= 200"),
    ("\u00e9" * 100, Tier.Standard, 0.5, "no keyword match, length >= 200"),
    # A lone surrogate counts as the three bytes of U+FFFD, which stands in for it.
    ("\ud800 review", Tier.Review, 0.85, "review keyword detected"),
    ("\udfff" * 66, Tier.Fast, 0.7, "short prompt (198 chars < 200)"),
    ("\udfff" * 67, Tier.Standard, 0.5, "no keyword match, length >= 200"),
])
def test_classification(prompt, tier, confidence, reason):
    result = Router().classify_detailed(prompt)
    assert (result.tier, result.confidence, result.reasons) == (tier, confidence, [reason])
    assert result.tier is tier and Router().classify(prompt) is tier


def test_classification_repr_and_copies():
    result = Router().classify_detailed("Please REVIEW")
    assert repr(result) == 'Classification(tier=Review, confidence=0.85, reasons=["review keyword detected"])'
    assert repr(Router().classify_detailed("")) == (
        'Classification(tier=Fast, confidence=0.70, reasons=["short prompt (0 chars < 200)"])')
    result.reasons.append("changed")
    assert result.reasons == ["review keyword detected"]


def test_override():
    router = Router.with_override(tier=Tier.Review)
    assert repr(router.classify_detailed("")) == (
        'Classification(tier=Review, confidence=1.00, reasons=["tier override active"])')
    assert router.classify(prompt="a" * 500) is Tier.Review
    for bad in (3, "REVIEW", None):
        with pytest.raises(TypeError, match="tier"):
            Router.with_override(bad)
    with pytest.raises(TypeError, match="prompt"):
        Router().classify(b"x")


def test_router_and_classification_surface():
    assert Router.__text_signature__ == "()"
    assert Router.__doc__.endswith("Tier router. Construct with `Router()` or `Router.with_override(tier)`.")
    assert Router.with_override.__text_signature__ == "($cls, tier)"
    assert Router.classify.__text_signature__ == "($self, prompt)"
    assert Router.classify_detailed.__doc__.endswith("Return the full classification (tier + confidence + reasons).")
    assert core.Classification.__doc__ == "One classification result from [`PyRouter::classify_detailed`]."
    with pytest.raises(TypeError):
        core.Classification()
    with pytest.raises(TypeError):
        Router(1)


def test_model_id():
    assert hash(ModelId("")) == -3750763034362895579
    a, b = ModelId("llama3.1:8b"), ModelId(id="llama3.1:8b")
    assert a == b and not a != b and hash(a) == hash(b) and len({a, b}) == 1
    assert ModelId("m") != ModelId("M")
    assert ModelId("m") != "m" and not ModelId("m") == "m"
    assert (str(a), a.as_str(), repr(ModelId("it's"))) == ("llama3.1:8b", "llama3.1:8b", "ModelId('it's')")
    with pytest.raises(TypeError):
        ModelId("a") < ModelId("b")
    with pytest.raises(TypeError, match="id"):
        ModelId(1)
    assert ModelId.__text_signature__ == "(id)" and ModelId.as_str.__text_signature__ == "($self)"


UUID = "00112233-4455-6677-8899-aabbccddeeff"


@pytest.mark.parametrize("text", [UUID, UUID.upper(), "{" + UUID + "}", "urn:uuid:" + UUID, UUID.replace("-", "")])
def test_session_id_parse_forms(text):
    parsed = SessionId.parse(text)
    assert str(parsed) == UUID and repr(parsed) == f"SessionId('{UUID}')"
    assert parsed == SessionId.parse(UUID) and hash(parsed) == 8603657889541918976


@pytest.mark.parametrize("text", [
    "0011223-34455-6677-8899-aabbccddeeff",  # a hyphen out of place
    "00112233-4455-6677-8899-aabbccddeefg",
    " " + UUID, UUID + "0", "", "{" + UUID + "]", "urn:uuid+" + UUID,
])
def test_session_id_refusals(text):
    with pytest.raises(core.VornError, match="^invalid session id: .+"):
        SessionId.parse(text)


def test_session_ids():
    nil = SessionId.parse("0" * 32)
    assert hash(nil) == 0 and str(nil) == "00000000-0000-0000-0000-000000000000"
    made = [SessionId() for _ in range(64)]
    assert len(set(made)) == 64
    for session in made:
        text = str(session)
        assert text[14] == "4" and text[19] in "89ab"
        assert SessionId.parse(text) == session
    with pytest.raises(TypeError, match="s"):
        SessionId.parse(1)
    assert SessionId.parse.__doc__.startswith("Parse a session id from its hyphenated string representation.")
