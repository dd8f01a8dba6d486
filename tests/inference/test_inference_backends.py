"""Local backend objects: construction, the synchronous methods, the order of
the awaitable methods' checks, and the model listing against loopback servers."""
import asyncio
import json
import shutil
import ssl
import subprocess

import pytest
from aiohttp import web

from loopback import serve
from vorn_agent._vorn_agent import core, inference

LocalOllamaBackend, LocalVllmBackend = inference.LocalOllamaBackend, inference.LocalVllmBackend
ChatRequest, BackendRegistry = inference.ChatRequest, inference.BackendRegistry
TIERS = (core.Tier.Fast, core.Tier.Standard, core.Tier.Complex, core.Tier.Review)


def test_backends_keep_their_arguments_and_answer_for_every_tier():
    for backend, name in ((LocalOllamaBackend("http://h:1///", "llama3"), "ollama-local"),
                          (LocalVllmBackend(model="llama3", endpoint="http://h:1///", api_key="k"), "vllm-local")):
        assert (backend.endpoint(), backend.model_id(), backend.name()) == ("http://h:1///", "llama3", name)
        assert all(backend.supports_tier(tier) is True for tier in TIERS)
        with pytest.raises(TypeError) as raised:
            backend.supports_tier("FAST")
        assert str(raised.value) == "argument 'tier': 'str' object is not an instance of 'Tier'"
    # Nothing is checked or trimmed: any text is an endpoint.
    assert LocalOllamaBackend("not a url", "").endpoint() == "not a url"


@pytest.mark.parametrize("call, text", [
    (lambda: LocalOllamaBackend(1, "m"), "argument 'endpoint': 'int' object is not an instance of 'str'"),
    (lambda: LocalOllamaBackend("e", None), "argument 'model': 'None' is not an instance of 'str'"),
    (lambda: LocalVllmBackend("e", "m", 5), "argument 'api_key': 'int' object is not an instance of 'str'"),
    (lambda: LocalVllmBackend("e", "m", None, 1),
     "LocalVllmBackend.__new__() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda: LocalVllmBackend("e"), "LocalVllmBackend.__new__() missing 1 required positional argument: 'model'"),
    (lambda: LocalOllamaBackend("e", "m").name(1), None),
    (lambda: LocalOllamaBackend("e", "m").complete(5),
     "argument 'request': 'int' object is not an instance of 'ChatRequest'"),
    (lambda: LocalVllmBackend("e", "m").complete(None),
     "argument 'request': 'None' is not an instance of 'ChatRequest'"),
    (lambda: LocalVllmBackend("e", "m").complete({}),
     "argument 'request': 'dict' object is not an instance of 'ChatRequest'"),
    (lambda: LocalOllamaBackend.discover(5), "argument 'model': 'int' object is not an instance of 'str'"),
    (lambda: BackendRegistry().register_ollama(LocalVllmBackend("e", "m")),
     "argument 'backend': 'LocalVllmBackend' object is not an instance of 'LocalOllamaBackend'"),
    (lambda: BackendRegistry().register_vllm(object()),
     "argument 'backend': 'object' object is not an instance of 'LocalVllmBackend'"),
    (lambda: BackendRegistry(1), "BackendRegistry.__new__() takes 0 positional arguments but 1 was given"),
])
def test_argument_errors_come_before_any_loop_lookup(call, text):
    # No loop runs here: a wrong argument still reports itself first.
    with pytest.raises(TypeError) as raised:
        call()
    if text is not None:
        assert str(raised.value) == text


@pytest.mark.parametrize("call", [
    lambda: LocalOllamaBackend("http://127.0.0.1:9", "m").complete(ChatRequest().user("hi")),
    lambda: LocalVllmBackend("http://127.0.0.1:9", "m").list_models(),
    lambda: LocalOllamaBackend.discover_strict("m"),
    lambda: BackendRegistry().names(),
])
def test_valid_calls_outside_a_running_loop_raise_asyncios_error(call):
    with pytest.raises(RuntimeError, match="no running event loop"):
        call()


async def answer_by_path(request):
    """Each case's endpoint is /case/<name>; the listing is asked at .../v1/models."""
    case = request.path.split("/")[2] if request.path.startswith("/case/") else ""
    bodies = {
        "ids": (200, {"object": "list", "data": [{"id": "a"}, {"id": 7}, {"name": "x"}, "s", {"id": "b"}]}),
        "empty": (200, {"data": []}),
        "data-object": (200, {"data": {}}),
        "models": (200, {"models": []}),
        "array": (200, [1, 2]),
        "duplicates": (200, {"data": [{"id": "z", "owned_by": "me"}, {"id": "a"}, {"id": "z"}]}),
    }
    if case in bodies:
        status, body = bodies[case]
        return web.Response(status=status, text=json.dumps(body), content_type="application/json")
    if case == "no-body":
        return web.Response(status=200, body=b"")
    if case == "trailing":
        return web.Response(status=200, text='{"data":[]}x')
    if case == "not-found":
        return web.Response(status=404, text="nope")
    if case == "latin1":
        return web.Response(status=500, body="caf\u00e9".encode("latin-1"), headers={"Content-Type": "text/plain; charset=latin1"})
    if case == "teapot":
        return web.Response(status=599, text="")
    return web.Response(status=200, text=json.dumps({"data": [{"id": request.path}]}))


@pytest.mark.asyncio
@pytest.mark.parametrize("case, ids", [
    ("ids", ["a", "b"]),
    ("empty", []),
    ("duplicates", ["z", "a", "z"]),
])
async def test_listing_takes_each_string_id_in_order(case, ids):
    async with serve(answer_by_path) as (base, seen):
        models = await LocalVllmBackend(f"{base}/case/{case}", "m").list_models()
    assert [model.id for model in models] == ids
    assert all(type(model) is inference.ModelInfo for model in models)
    assert seen.requests[0][:2] == ("GET", f"/case/{case}/v1/models")


@pytest.mark.asyncio
@pytest.mark.parametrize("case, text", [
    ("data-object", "list_models: vLLM list_models response missing 'data' array"),
    ("models", "list_models: vLLM list_models response missing 'data' array"),
    ("array", "list_models: vLLM list_models response missing 'data' array"),
    ("not-found", "list_models: vLLM list_models returned 404 Not Found: nope"),
    ("latin1", "list_models: vLLM list_models returned 500 Internal Server Error: caf\u00e9"),
    ("teapot", "list_models: vLLM list_models returned 599 <unknown status code>: "),
    ("no-body", "list_models: error decoding response body: "),
    ("trailing", "list_models: error decoding response body: "),
])
async def test_listing_failures(case, text):
    async with serve(answer_by_path) as (base, _):
        with pytest.raises(RuntimeError) as raised:
            await LocalVllmBackend(f"{base}/case/{case}", "m").list_models()
    assert type(raised.value) is RuntimeError
    message = str(raised.value)
    assert message == text if not text.endswith("body: ") else message.startswith(text) and len(message) > len(text)


@pytest.mark.asyncio
async def test_listing_urls_drop_every_trailing_slash_and_nothing_else():
    async with serve(answer_by_path) as (base, seen):
        for suffix in ("", "/", "///", "/v1", "/v1/"):
            backend = LocalVllmBackend(base + suffix, "m")
            await backend.list_models()
            assert backend.endpoint() == base + suffix
    assert seen.paths == ["/v1/models", "/v1/models", "/v1/models", "/v1/v1/models", "/v1/v1/models"]


@pytest.mark.asyncio
async def test_an_endpoint_without_scheme_fails_before_connecting():
    async with serve(answer_by_path) as (base, seen):
        bare = base.removeprefix("http://")
        with pytest.raises(RuntimeError) as raised:
            await LocalVllmBackend(bare, "m").list_models()
    assert str(raised.value) == (f"list_models: vLLM list_models request failed: builder error for url "
                                 f"({bare}/v1/models): relative URL without a base")
    assert seen.requests == []


@pytest.mark.asyncio
@pytest.mark.parametrize("api_key, sent", [(None, None), ("", None), ("k", "Bearer k"), (" k", "Bearer  k")])
async def test_the_api_key_becomes_a_bearer_header(api_key, sent):
    async with serve(answer_by_path) as (base, seen):
        await LocalVllmBackend(base, "m", api_key=api_key).list_models()
    assert seen.requests[0][2].get("Authorization") == sent


@pytest.mark.asyncio
@pytest.mark.parametrize("api_key", ["k\n", "k\r\nX-Injected: 1", "k\x00", "k\x7f"])
async def test_an_api_key_with_control_characters_is_refused_before_sending(api_key):
    async with serve(answer_by_path) as (base, seen):
        with pytest.raises(RuntimeError) as raised:
            await LocalVllmBackend(base, "m", api_key=api_key).list_models()
    assert str(raised.value) == (f"list_models: vLLM list_models request failed: builder error for url "
                                 f"({base}/v1/models): header `Authorization` holds a control character")
    assert seen.requests == []


@pytest.mark.asyncio
async def test_the_bearer_token_does_not_follow_a_redirect_to_another_host():
    async def landing(request):
        return web.json_response({"data": [{"id": "landed"}]})

    async with serve(landing, host="127.0.0.1") as (other, other_seen):
        elsewhere = other.replace("127.0.0.1", "localhost") + "/v1/models"

        async def redirect(request):
            raise web.HTTPTemporaryRedirect(elsewhere)

        async with serve(redirect) as (base, seen):
            models = await LocalVllmBackend(base, "m", api_key="secret").list_models()
    assert [model.id for model in models] == ["landed"]
    assert seen.requests[0][2]["Authorization"] == "Bearer secret"
    assert "Authorization" not in other_seen.requests[0][2]


@pytest.mark.asyncio
async def test_upper_case_proxy_variables_are_honoured(monkeypatch):
    async with serve(answer_by_path) as (proxy, seen):
        monkeypatch.setenv("HTTP_PROXY", proxy)
        backend = LocalVllmBackend("http://model-server.invalid:8000", "m")
        monkeypatch.delenv("HTTP_PROXY")
        models = await backend.list_models()
        monkeypatch.setenv("HTTP_PROXY", proxy)
        monkeypatch.setenv("no_proxy", "model-server.invalid")
        direct = LocalVllmBackend("http://model-server.invalid:8000", "m")
        with pytest.raises(RuntimeError, match="vLLM list_models request failed"):
            await direct.list_models()
    # The proxy was asked for the absolute URL; the backend built with no_proxy went direct (and failed).
    assert [model.id for model in models] == ["/v1/models"]
    assert len(seen.requests) == 1


@pytest.mark.asyncio
async def test_two_listings_of_one_backend_run_independently():
    async with serve(answer_by_path) as (base, seen):
        backend = LocalVllmBackend(base, "m")
        first, second = await asyncio.gather(backend.list_models(), backend.list_models())
    assert first is not second and [m.id for m in first] == [m.id for m in second] == ["/v1/models"]
    assert len(seen.requests) == 2


@pytest.fixture
def tls_files(tmp_path):
    if shutil.which("openssl") is None:
        pytest.skip("openssl is not installed")
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", str(key), "-out", str(cert), "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return key, cert


@pytest.mark.asyncio
async def test_tls_peers_are_verified_against_the_configured_roots(monkeypatch, tls_files):
    key, cert = tls_files
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    async def listing(request):
        return web.json_response({"data": [{"id": "tls"}]})

    async with serve(listing, ssl_context=context) as (base, seen):
        monkeypatch.setenv("SSL_CERT_FILE", str(cert))
        trusting = LocalVllmBackend(base, "m")
        monkeypatch.delenv("SSL_CERT_FILE")
        monkeypatch.setenv("SSL_CERT_DIR", str(cert.parent / "empty"))
        distrusting = LocalVllmBackend(base, "m")
        assert [model.id for model in await trusting.list_models()] == ["tls"]
        with pytest.raises(RuntimeError) as raised:
            await distrusting.list_models()
        assert str(raised.value).startswith(f"list_models: vLLM list_models request failed: error sending request "
                                            f"for url ({base}/v1/models): ")
    # Only the trusting backend got through the handshake.
    assert seen.paths == ["/v1/models"]
