"""LocalVllmBackend.complete against loopback servers: the body sent, streamed
and plain replies, and the failures that are retried or not."""
import json

import pytest
from aiohttp import web

from loopback import serve
from vorn_agent._vorn_agent import inference

LocalVllmBackend, ChatRequest = inference.LocalVllmBackend, inference.ChatRequest


def sse(*payloads):
    return "".join(f"data: {p if isinstance(p, str) else json.dumps(p)}\n\n" for p in payloads)


def chunk(delta, finish=None, **extra):
    return {**extra, "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}


STREAM = sse(chunk({"role": "assistant", "content": "<think>plan</think>Hel"}, id="c1", model="served"),
             chunk({"content": "lo"}, id="c1", model="served"),
             chunk({}, "stop", id="c1", model="served"),
             {"choices": [], "usage": {"prompt_tokens": 5, "completion_tokens": 2}},
             "[DONE]")


def streaming(body, status=200, bodies=None, piece=7):
    """Answers with `body` sent in pieces of `piece` bytes."""
    async def answer(request):
        if bodies is not None:
            bodies.append(await request.read())
        response = web.StreamResponse(status=status, headers={"Content-Type": "text/event-stream"})
        await response.prepare(request)
        data = body.encode()
        for start in range(0, len(data), piece):
            await response.write(data[start:start + piece])
        await response.write_eof()
        return response
    return answer


@pytest.mark.asyncio
async def test_a_streamed_completion():
    bodies = []
    async with serve(streaming(STREAM, bodies=bodies)) as (base, seen):
        request = ChatRequest().system("be brief").user("hi").with_max_tokens(64)
        reply = await LocalVllmBackend(base + "/", "m", api_key="k").complete(request)
    assert (reply.content, reply.model_id) == ("Hello", "served")
    assert bodies == [b'{"max_tokens":64,"messages":[{"content":"be brief","role":"system"},{"content":"hi","role":"user"}],'
                      b'"model":"m","stream":true,"stream_options":{"include_usage":true}}']
    assert seen.paths == ["/v1/chat/completions"]
    assert seen.requests[0][2]["Authorization"] == "Bearer k"
    assert seen.requests[0][2]["Content-Type"] == "application/json"


@pytest.mark.asyncio
@pytest.mark.parametrize("body, content, model_id", [
    ({"choices": [{"message": {"content": "hi"}}], "model": "served"}, "hi", "served"),
    ({"choices": [{"message": {"content": "hi"}}], "model": None}, "hi", "m"),
    ({"choices": []}, "", "m"),
])
async def test_a_plain_completion(body, content, model_id):
    async with serve(streaming(json.dumps(body))) as (base, _):
        reply = await LocalVllmBackend(base, "m").complete(ChatRequest())
    assert (reply.content, reply.model_id) == (content, model_id)


@pytest.mark.asyncio
@pytest.mark.parametrize("status, body, text, requests", [
    (429, "slow down", "vLLM returned 429 Too Many Requests: slow down", 5),
    (400, "bad", "vLLM returned 400 Bad Request: bad", 1),
    (200, sse(chunk({"content": "x"}, id="a1"), chunk({}, "stop", id="a22"), "[DONE]"),
     "stream changed response ID at data frame 2 (2-byte value became 3-byte value)", 2),
    (200, sse({"error": {"code": "503", "message": "x"}}),
     'OpenAI stream returned 503: {"code":"503","message":"x"}', 5),
    (200, sse({"error": {"code": 42, "message": "x"}}), 'OpenAI stream error: {"code":42,"message":"x"}', 1),
    (200, sse(chunk({"tool_calls": [{"index": 0, "function": {"name": "f"}}, {"index": 2, "function": {"name": "g"}}]},
                    "tool_calls"), "[DONE]"),
     "streamed tool call indices have a gap", 1),
    (200, "<html>busy</html>", "OpenAI stream ended before [DONE]", 1),
])
async def test_failures_and_how_often_they_are_tried(status, body, text, requests):
    async with serve(streaming(body, status=status)) as (base, seen):
        with pytest.raises(RuntimeError) as raised:
            await LocalVllmBackend(base, "m").complete(ChatRequest().user("hi"))
    assert raised.value.args == ("complete: " + text,)
    assert len(seen.requests) == requests


@pytest.mark.asyncio
async def test_an_api_key_with_a_line_feed_never_reaches_the_server(monkeypatch):
    monkeypatch.setenv("VORN_HTTP_MAX_RETRIES", "1")
    async with serve(streaming(STREAM)) as (base, seen):
        with pytest.raises(RuntimeError) as raised:
            await LocalVllmBackend(base, "m", "k\n").complete(ChatRequest())
    assert str(raised.value).startswith(f"complete: vLLM request failed: builder error for url "
                                        f"({base}/v1/chat/completions): ")
    assert seen.requests == []
