"""The inference submodule: its members, the calling rules of its classes and
the chat value classes."""
import pytest

import vorn_agent._vorn_agent as top
from vorn_agent._vorn_agent import core, inference

Message, ChatRequest, ChatReply, ModelInfo = inference.Message, inference.ChatRequest, inference.ChatReply, inference.ModelInfo
LocalOllamaBackend, LocalVllmBackend, BackendRegistry = (inference.LocalOllamaBackend, inference.LocalVllmBackend,
                                                         inference.BackendRegistry)
duration_millis = inference.duration_millis


def test_members_in_order():
    assert inference.__name__ == "inference"
    assert inference.__doc__ is None
    assert inference.__all__ == ["Message", "ChatRequest", "ChatReply", "ModelInfo", "LocalOllamaBackend",
                                 "LocalVllmBackend", "BackendRegistry", "duration_millis", "VornError"]
    assert top.__all__.index("inference") == top.__all__.index("tools") + 1
    assert top.__all__.index("coder") == top.__all__.index("inference") + 1
    assert inference.VornError is core.VornError


def test_classes_and_function_report_their_modules():
    for cls in (Message, ChatRequest, ChatReply, ModelInfo, LocalOllamaBackend, LocalVllmBackend, BackendRegistry):
        assert cls.__module__ == "vorn_agent._vorn_agent.inference"
        assert cls.__qualname__ == cls.__name__
        assert cls.__bases__ == (object,)
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert duration_millis.__module__ == "inference"
    assert duration_millis.__self__ is inference


def test_backend_and_registry_members_in_table_order():
    members = {cls: [name for name in vars(cls) if not name.startswith("__")]
               for cls in (LocalOllamaBackend, LocalVllmBackend, BackendRegistry)}
    assert members == {
        LocalOllamaBackend: ["endpoint", "default_endpoints", "discover", "discover_strict", "complete",
                             "supports_tier", "name", "model_id"],
        LocalVllmBackend: ["endpoint", "complete", "list_models", "supports_tier", "name", "model_id"],
        BackendRegistry: ["register_ollama", "register_vllm", "names", "len"],
    }
    backend = LocalOllamaBackend("e", "m")
    with pytest.raises(AttributeError):
        backend.model = "x"
    assert not hasattr(backend, "__dict__")


@pytest.mark.parametrize("member, signature, doc", [
    (Message, "(role, content)", "One chat message (role + content)."),
    (Message.system, "($cls, content)", None),
    (Message.user, "($cls, content)", None),
    (Message.assistant, "($cls, content)", None),
    (ChatRequest, "()", "A chat completion request: messages + optional `max_tokens`."),
    (ChatRequest.system, "($self, content)", "Append a system message and return `self` for chaining."),
    (ChatRequest.user, "($self, content)", "Append a user message and return `self` for chaining."),
    (ChatRequest.assistant, "($self, content)", "Append an assistant message and return `self` for chaining."),
    (ChatRequest.with_max_tokens, "($self, n)", "Set `max_tokens` and return `self` for chaining."),
    (ChatReply, "(content, model_id)", "A chat completion reply (content + model id)."),
    (ChatReply.audit_string, "($self, backend_name)", "\"backend=<name> model_id=<id>\" \u2014 audit-trail line."),
    (duration_millis, "(ms)", "`Duration` builder exported for tests that want to tweak timeouts."),
    (LocalOllamaBackend, "(endpoint, model)", "Ollama-compatible HTTP backend."),
    (LocalOllamaBackend.endpoint, "($self)", "Endpoint URL the backend is bound to."),
    (LocalOllamaBackend.default_endpoints, "($cls)",
     "Built-in fallback endpoint list (in-cluster proxy + private\nnames + localhost). Use this as the candidate "
     "list for\n`discover_with_candidates`."),
    (LocalOllamaBackend.discover, "($cls, model)",
     "Probe endpoints (env first, then defaults) and return a\nbackend bound to the first reachable one. Awaitable."),
    (LocalOllamaBackend.discover_strict, "($cls, model)",
     "Strict probe: every candidate (including any env override)\nmust respond to `/api/tags` for selection. "
     "Awaitable."),
    (LocalOllamaBackend.complete, "($self, request)",
     "Issue one chat completion. Returns an awaitable yielding a\n`ChatReply`. Retries 5xx/connection errors "
     "transparently."),
    (LocalOllamaBackend.supports_tier, "($self, tier)", None),
    (LocalOllamaBackend.name, "($self)", None),
    (LocalOllamaBackend.model_id, "($self)", None),
    (LocalVllmBackend, "(endpoint, model, api_key=None)", "vLLM (OpenAI-compatible) HTTP backend."),
    (LocalVllmBackend.endpoint, "($self)", None),
    (LocalVllmBackend.complete, "($self, request)", None),
    (LocalVllmBackend.list_models, "($self)", "`GET /v1/models`. Returns an awaitable yielding `list[ModelInfo]`."),
    (LocalVllmBackend.supports_tier, "($self, tier)", None),
    (LocalVllmBackend.name, "($self)", None),
    (LocalVllmBackend.model_id, "($self)", None),
    (BackendRegistry, "()", "Registry of inference backends; pick by tier."),
    (BackendRegistry.register_ollama, "($self, backend)", "Register a `LocalOllamaBackend`."),
    (BackendRegistry.register_vllm, "($self, backend)", "Register a `LocalVllmBackend`."),
    (BackendRegistry.names, "($self)", "Backend names in registration order. Awaitable."),
    (BackendRegistry.len, "($self)", "Backend count. Awaitable."),
])
def test_docstrings_and_text_signatures(member, signature, doc):
    assert member.__text_signature__ == signature
    assert member.__doc__ == doc


def test_properties_have_no_docstrings_and_cannot_be_set():
    message = Message("user", "hi")
    for cls, names in ((Message, ("role", "content")), (ChatRequest, ("messages", "max_tokens")),
                       (ChatReply, ("content", "model_id")), (ModelInfo, ("id",))):
        for name in names:
            assert getattr(cls, name).__doc__ is None
    for name in ("role", "content", "other"):
        with pytest.raises(AttributeError):
            setattr(message, name, "x")
    assert not hasattr(message, "__dict__")


def test_model_info_cannot_be_made_from_python():
    assert ModelInfo.__doc__ == "One row from `LocalVllmBackend.list_models`."
    with pytest.raises(TypeError):
        ModelInfo()


@pytest.mark.parametrize("call, text", [
    (lambda: ChatRequest().user(5), "argument 'content': 'int' object is not an instance of 'str'"),
    (lambda: ChatRequest().system(None), "argument 'content': 'None' is not an instance of 'str'"),
    (lambda: Message("user", b"x"), "argument 'content': 'bytes' object is not an instance of 'str'"),
    (lambda: ChatReply("x", 1), "argument 'model_id': 'int' object is not an instance of 'str'"),
    (lambda: Message("user"), "Message.__new__() missing 1 required positional argument: 'content'"),
    (lambda: Message(), "Message.__new__() missing 2 required positional arguments: 'role' and 'content'"),
    (lambda: Message("a", "b", "c"), "Message.__new__() takes 2 positional arguments but 3 were given"),
    (lambda: Message("a", "b", name="c"), "Message.__new__() got an unexpected keyword argument 'name'"),
    (lambda: Message("a", role="b"), "Message.__new__() got multiple values for argument 'role'"),
    (lambda: ChatRequest(1), "ChatRequest.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: Message.user(), "Message.user() missing 1 required positional argument: 'content'"),
    (lambda: ChatRequest().with_max_tokens(None),
     "argument 'n': 'NoneType' object cannot be interpreted as an integer"),
    (lambda: duration_millis(1.5), "argument 'ms': 'float' object cannot be interpreted as an integer"),
    (lambda: duration_millis(), "duration_millis() missing 1 required positional argument: 'ms'"),
])
def test_argument_errors(call, text):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == text
    # The rewritten TypeError takes over the original's cause, and these had none.
    assert raised.value.__cause__ is None


def test_keywords_and_encoding_errors():
    assert repr(Message(role="r", content="c")) == "Message(role='r', content='c')"
    assert ChatReply(model_id="m", content="c").model_id == "m"
    with pytest.raises(UnicodeEncodeError):
        Message("user", "\ud800")


def test_a_foreign_receiver_is_refused():
    with pytest.raises(TypeError, match="ChatRequest"):
        ChatRequest.user(Message("a", "b"), "x")


def test_messages_and_their_reprs():
    assert (Message("tool", "x").role, Message("", "").content) == ("tool", "")
    for make, role in ((Message.system, "system"), (Message.user, "user"), (Message.assistant, "assistant")):
        made = make("hi")
        assert (made.role, made.content) == (role, "hi")
        assert made != make("hi")  # identity semantics
    assert Message("a", "b").user("x").role == "user"  # the class methods also work on an instance
    assert repr(Message("user", "it's")) == "Message(role='user', content='it\\'s')"
    assert repr(Message("it's", "x")) == "Message(role='it's', content='x')"
    assert str(Message("a\nb", "\t\"\\\u0000\x7f\U0001F600")) == \
        "Message(role='a\nb', content='\\t\\\"\\\\\\u{0}\\u{7f}\\u{1f600}')"


def test_replies_and_model_rows():
    reply = ChatReply("h\u00e9llo\n", "m")
    assert (reply.content, reply.model_id) == ("h\u00e9llo\n", "m")
    assert repr(reply) == str(reply) == "ChatReply(model_id='m', content='h\\u{e9}llo\\n')"
    assert repr(ChatReply("x", "it's")) == "ChatReply(model_id='it's', content='x')"
    assert ChatReply("x", "llama3").audit_string("ollama-local") == "backend=ollama-local model_id=llama3"
    assert ChatReply("x y", "a b'").audit_string(backend_name="n\n") == "backend=n\n model_id=a b'"


def test_requests_chain_and_copy_out():
    request = ChatRequest()
    assert request.messages == [] and request.max_tokens is None
    assert request.system("s").user("u").assistant("a") is request
    first, second = request.messages, request.messages
    assert [(m.role, m.content) for m in first] == [("system", "s"), ("user", "u"), ("assistant", "a")]
    assert first is not second and all(a is not b for a, b in zip(first, second))
    first.clear()
    assert len(request.messages) == 3
    assert repr(request).startswith("<vorn_agent._vorn_agent.inference.ChatRequest object at ")


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("value, stored", [(0, 0), (4294967295, 4294967295), (True, 1), (Index(7), 7)])
def test_max_tokens_accepted(value, stored):
    request = ChatRequest()
    assert request.with_max_tokens(value) is request
    assert request.max_tokens == stored


@pytest.mark.parametrize("value, error, text", [
    (4294967296, OverflowError, "number too large to fit in target type"),
    (-1, OverflowError, "number too small to fit in target type"),
    (2 ** 63, OverflowError, None),
    (None, TypeError, None),
    (1.5, TypeError, None),
    ("3", TypeError, None),
])
def test_max_tokens_refused_keeps_the_value(value, error, text):
    request = ChatRequest().with_max_tokens(9)
    with pytest.raises(error) as raised:
        request.with_max_tokens(value)
    if text is not None:
        assert str(raised.value) == text
    assert request.max_tokens == 9


@pytest.mark.parametrize("inner, text", [
    (lambda request: request.user("inner"), "Already borrowed"),
    (lambda request: request.max_tokens, "Already mutably borrowed"),
])
def test_a_call_that_reenters_a_request_being_changed_is_refused(inner, text):
    request = ChatRequest()

    class Reentrant:
        def __index__(self):
            inner(request)
            return 5

    with pytest.raises(RuntimeError) as raised:
        request.with_max_tokens(Reentrant())
    assert str(raised.value) == text
    assert request.messages == [] and request.max_tokens is None


@pytest.mark.parametrize("value, result", [(0, 0), (18446744073709551615, 18446744073709551615), (True, 1),
                                           (Index(12), 12)])
def test_duration_millis(value, result):
    assert duration_millis(value) == result
    assert type(duration_millis(value)) is int


@pytest.mark.parametrize("value, error", [(-1, OverflowError), (2 ** 64, OverflowError), (1.5, TypeError),
                                          ("1", TypeError)])
def test_duration_millis_refused(value, error):
    with pytest.raises(error):
        duration_millis(ms=value)
