"""Ollama endpoint discovery: OLLAMA_HOST, the built-in candidates and the liveness probe."""
import asyncio
import os
import socket
from urllib.parse import urlsplit

import pytest
from aiohttp import web

from loopback import serve
from vorn_agent._vorn_agent import inference

LocalOllamaBackend = inference.LocalOllamaBackend


def loopback_candidate_answers():
    with socket.socket() as probe:
        probe.settimeout(0.2)
        return probe.connect_ex(("127.0.0.1", 11434)) == 0


# Failing discoveries need every built-in candidate to stay silent.
needs_silent_candidates = pytest.mark.skipif(loopback_candidate_answers(),
                                             reason="something listens on 127.0.0.1:11434")


def test_the_built_in_candidates():
    first, second = LocalOllamaBackend.default_endpoints(), LocalOllamaBackend.default_endpoints()
    assert first == second and first is not second
    assert len(first) == 5 and first[1] == first[2] == first[3] != first[0]
    assert first[4] == "http://127.0.0.1:11434"
    for endpoint in first:
        parts = urlsplit(endpoint)
        assert (parts.scheme, parts.port, parts.path) == ("http", 11434, "")
    first.clear()
    assert len(LocalOllamaBackend.default_endpoints()) == 5


@pytest.mark.asyncio
@pytest.mark.parametrize("override", ["h:1", "", "http://ollama.example:11434//"])
async def test_discover_takes_the_override_verbatim_without_probing(monkeypatch, override):
    monkeypatch.setenv("OLLAMA_HOST", override)
    backend = await LocalOllamaBackend.discover(model="llama3")
    assert type(backend) is LocalOllamaBackend
    assert (backend.endpoint(), backend.model_id(), backend.name()) == (override, "llama3", "ollama-local")


async def answer_tags(request):
    """/ok answers 204, /redirect sends on to /ok, /slow answers after 0.7 s,
    /missing 404 and /broken 500."""
    kind = request.path.split("/")[1]
    if kind == "ok":
        return web.Response(status=204)
    if kind == "redirect":
        raise web.HTTPFound("/ok/api/tags")
    if kind == "slow":
        await asyncio.sleep(0.7)
        return web.Response(status=200)
    return web.Response(status=404 if kind == "missing" else 500, text="no")


@pytest.mark.asyncio
@pytest.mark.parametrize("path", ["/ok//", "/redirect"])
async def test_discover_strict_probes_the_override_first(monkeypatch, path):
    async with serve(answer_tags) as (base, seen):
        monkeypatch.setenv("OLLAMA_HOST", base + path)
        backend = await LocalOllamaBackend.discover_strict("m")
    assert backend.endpoint() == base + path
    assert seen.paths[0] == path.rstrip("/") + "/api/tags"
    assert seen.requests[0][0] == "GET"


@needs_silent_candidates
@pytest.mark.asyncio
@pytest.mark.parametrize("path", ["/missing", "/broken", "/slow"])
async def test_an_override_that_does_not_answer_2xx_is_not_chosen(monkeypatch, path):
    async with serve(answer_tags) as (base, seen):
        monkeypatch.setenv("OLLAMA_HOST", base + path)
        with pytest.raises(RuntimeError) as raised:
            await LocalOllamaBackend.discover_strict("m")
    assert str(raised.value) == "discover_strict: discover_strict: no reachable Ollama endpoint (tried 6 candidates)"
    assert seen.paths == [path + "/api/tags"]


@needs_silent_candidates
@pytest.mark.asyncio
async def test_without_an_override_every_candidate_is_tried(monkeypatch):
    with pytest.raises(RuntimeError) as raised:
        await LocalOllamaBackend.discover("m")
    assert str(raised.value) == "discover: no reachable Ollama endpoint found (tried 5 candidates)"
    with pytest.raises(RuntimeError) as raised:
        await LocalOllamaBackend.discover_strict("m")
    assert str(raised.value) == "discover_strict: discover_strict: no reachable Ollama endpoint (tried 5 candidates)"
    # An override that is not UTF-8 counts as unset.
    monkeypatch.setitem(os.environb, b"OLLAMA_HOST", b"http://\xff:1")
    with pytest.raises(RuntimeError, match=r"tried 5 candidates"):
        await LocalOllamaBackend.discover("m")
    # An override without a scheme is no URL: strict probing skips it.
    monkeypatch.setenv("OLLAMA_HOST", "127.0.0.1:11434")
    with pytest.raises(RuntimeError, match=r"tried 6 candidates"):
        await LocalOllamaBackend.discover_strict("m")


@pytest.mark.asyncio
async def test_concurrent_discoveries_give_independent_backends(monkeypatch):
    monkeypatch.setenv("OLLAMA_HOST", "http://h:1")
    first, second = await asyncio.gather(LocalOllamaBackend.discover("a"), LocalOllamaBackend.discover("b"))
    assert first is not second
    assert (first.model_id(), second.model_id()) == ("a", "b")
