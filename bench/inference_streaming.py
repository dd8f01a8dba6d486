"""Streamed chat completions: LocalVllmBackend.complete() against the official
`openai` Python client (AsyncOpenAI, stream=True, content accumulated), both
asking one loopback server for the same reply.

The server runs in a separate process and answers every POST to
/v1/chat/completions with one prepared event stream: --chunks content chunks,
a finish chunk, a usage chunk and [DONE], sent as one body. Each level runs
--calls completions with 1, 10 or 100 in flight. Reported per completion: wall
time and the client process's CPU time (all its threads), best of --repeat
rounds; the ratio is theirs / ours.

Needs the `openai` package (pip install openai).
Run after scripts/build:  PYTHONPATH=build/python python3 bench/inference_streaming.py
"""
import argparse
import asyncio
import json
import multiprocessing
import socket

import openai

from inference_awaitables import best
from vorn_agent._vorn_agent import inference


def event_stream(chunks):
    def frame(delta, finish=None, **extra):
        body = {"id": "chatcmpl-bench", "object": "chat.completion.chunk", "created": 1, "model": "bench",
                "choices": [{"index": 0, "delta": delta, "finish_reason": finish}], **extra}
        return f"data: {json.dumps(body)}\n\n"

    parts = [frame({"role": "assistant", "content": ""})]
    parts += [frame({"content": f"tok{i} "}) for i in range(chunks)]
    parts.append(frame({}, "stop"))
    usage = {"id": "chatcmpl-bench", "object": "chat.completion.chunk", "created": 1, "model": "bench",
             "choices": [], "usage": {"prompt_tokens": 5, "completion_tokens": chunks, "total_tokens": chunks + 5}}
    parts.append(f"data: {json.dumps(usage)}\n\n")
    parts.append("data: [DONE]\n\n")
    return "".join(parts).encode()


def run_server(listener, chunks):
    """A keep-alive HTTP/1.1 server that answers every request with the stream."""
    body = event_stream(chunks)
    response = (b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: %d\r\n\r\n" % len(body)) + body

    async def connection(reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                await reader.readexactly(length)
                writer.write(response)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        writer.close()

    async def serve():
        server = await asyncio.start_server(connection, sock=listener, backlog=512)
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


def line(in_flight, calls, ours, theirs):
    def per_call(seconds):
        return f"{seconds / calls * 1e3:7.2f} ms"
    print(f"{in_flight:4} in flight  wall {per_call(ours[0])} vs {per_call(theirs[0])}  ({theirs[0] / ours[0]:5.2f}x)"
          f"   cpu {per_call(ours[1])} vs {per_call(theirs[1])}  ({theirs[1] / ours[1]:5.2f}x)")


async def main(args):
    listener = socket.create_server(("127.0.0.1", 0), backlog=512)
    port = listener.getsockname()[1]
    server = multiprocessing.Process(target=run_server, args=(listener, args.chunks), daemon=True)
    server.start()
    base = f"http://127.0.0.1:{port}"
    backend = inference.LocalVllmBackend(base, "bench", api_key="k")
    request = inference.ChatRequest().user("hi")
    # Its own loop is busy parsing at 100 in flight: a connect may wait long.
    client = openai.AsyncOpenAI(base_url=base + "/v1", api_key="k", max_retries=0, timeout=600)
    try:
        async def ours():
            return (await backend.complete(request)).content

        async def theirs():
            stream = await client.chat.completions.create(model="bench", messages=[{"role": "user", "content": "hi"}],
                                                          stream=True, stream_options={"include_usage": True})
            parts = []
            async for chunk in stream:
                if chunk.choices and chunk.choices[0].delta.content:
                    parts.append(chunk.choices[0].delta.content)
            return "".join(parts)

        print(f"per completion of {args.chunks} chunks, ours vs openai; {args.calls} completions per round, "
              f"best of {args.repeat}")
        for in_flight in (1, 10, 100):
            mine = await best(ours, args.calls, in_flight, args.repeat)
            other = await best(theirs, args.calls, in_flight, args.repeat)
            if mine[2] != other[2]:
                raise SystemExit("the replies differ")
            line(in_flight, args.calls, mine, other)
    finally:
        await client.close()
        server.terminate()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--chunks", type=int, default=2000)
    parser.add_argument("--calls", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=2)
    asyncio.run(main(parser.parse_args()))
