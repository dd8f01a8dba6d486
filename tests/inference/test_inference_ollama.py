"""LocalOllamaBackend.complete against loopback servers: the body sent, the
reply folded from its frames, the failure texts and the retries."""
import asyncio
import json

import pytest
from aiohttp import web

from loopback import serve
from vorn_agent._vorn_agent import inference

LocalOllamaBackend, ChatRequest = inference.LocalOllamaBackend, inference.ChatRequest


def frames(*objects, ending="\n"):
    return "".join(json.dumps(o) + ending for o in objects)


def replying(status, body, bodies=None):
    """A handler answering every request with `status` and `body`, keeping each request body."""
    async def answer(request):
        if bodies is not None:
            bodies.append(await request.read())
        return web.Response(status=status, text=body, content_type="application/x-ndjson")
    return answer


@pytest.mark.asyncio
async def test_the_request_body_and_the_folded_reply():
    bodies = []
    reply = frames({"message": {"role": "assistant", "content": "<think>plan</think>Hel"}, "done": False},
                   {"message": {"content": "lo"}, "done": False},
                   {"message": {"content": ""}, "done": True, "prompt_eval_count": 3, "eval_count": 2},
                   ending="\r\n\n")
    async with serve(replying(200, reply, bodies)) as (base, seen):
        backend = LocalOllamaBackend(base + "//", "m")
        request = ChatRequest().user("hi")
        pending = backend.complete(request)
        request.user("added after the call")  # the call took its own copy
        answer = await pending
        await backend.complete(request=ChatRequest().system("s").with_max_tokens(256))
    assert (type(answer), answer.content, answer.model_id) == (inference.ChatReply, "Hello", "m")
    assert bodies == [
        b'{"messages":[{"content":"hi","role":"user"}],"model":"m","options":null,"stream":true}',
        b'{"messages":[{"content":"s","role":"system"}],"model":"m","options":{"num_predict":256},"stream":true}',
    ]
    assert seen.paths == ["/api/chat"] * 2
    assert seen.requests[0][2]["Content-Type"] == "application/json"
    assert "Authorization" not in seen.requests[0][2]


@pytest.mark.asyncio
@pytest.mark.parametrize("status, body, text, requests", [
    (200, frames({"done": True}, {"done": False}), "Ollama stream continued after its terminal frame", 1),
    (200, frames({"done": "true"}), "Ollama stream frame has no boolean done marker", 1),
    (200, "\n\n", "Ollama stream ended before done", 1),
    (200, frames({"error": "boom", "done": True}), "Ollama response error: boom", 1),
    (404, '{"error":"no such model"}', 'Ollama returned 404 Not Found: {"error":"no such model"}', 1),
    (500, "", "Ollama returned 500 Internal Server Error: ", 5),
    (500, "prompt is too long: 9000 tokens", "Ollama returned 500 Internal Server Error: prompt is too long: 9000 tokens",
     1),
    (429, "busy", "Ollama returned 429 Too Many Requests: busy", 5),
])
async def test_failures_and_how_often_they_are_tried(status, body, text, requests):
    async with serve(replying(status, body)) as (base, seen):
        with pytest.raises(RuntimeError) as raised:
            await LocalOllamaBackend(base, "m").complete(ChatRequest().user("hi"))
    assert type(raised.value) is RuntimeError and raised.value.args == ("complete: " + text,)
    assert len(seen.requests) == requests


@pytest.mark.asyncio
async def test_a_bad_record_names_its_line():
    async with serve(replying(200, frames({"done": False}) + "\n{abc\n")) as (base, _):
        with pytest.raises(RuntimeError, match=r"^complete: invalid Ollama stream record 3: "):
            await LocalOllamaBackend(base, "m").complete(ChatRequest())


@pytest.mark.asyncio
async def test_retries_follow_the_environment_at_construction(monkeypatch):
    async with serve(replying(500, "")) as (base, seen):
        monkeypatch.setenv("VORN_HTTP_MAX_RETRIES", "0")
        once = LocalOllamaBackend(base, "m")
        monkeypatch.setenv("VORN_HTTP_MAX_RETRIES", "2")
        thrice = LocalOllamaBackend(base, "m")
        monkeypatch.delenv("VORN_HTTP_MAX_RETRIES")
        for backend, expected in ((once, 1), (thrice, 4)):
            with pytest.raises(RuntimeError):
                await backend.complete(ChatRequest())
            assert len(seen.requests) == expected
    # A server that cannot be reached is a transport failure, retried like the others.
    with pytest.raises(RuntimeError, match=r"^complete: Ollama request failed: builder error for url \(h:1/api/chat\)"):
        await LocalOllamaBackend("h:1", "m").complete(ChatRequest())


@pytest.mark.asyncio
async def test_cancelling_before_the_reply_stops_the_call_and_its_retries():
    arrived, released = asyncio.Event(), asyncio.Event()

    async def stall(request):
        arrived.set()
        await released.wait()
        return web.Response(status=500)

    async with serve(stall) as (base, seen):
        task = asyncio.ensure_future(LocalOllamaBackend(base, "m").complete(ChatRequest().user("hi")))
        await asyncio.wait_for(arrived.wait(), 5)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        await asyncio.sleep(0.2)
        released.set()
        assert len(seen.requests) == 1
