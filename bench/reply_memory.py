"""Peak memory of one long model reply: LocalVllmBackend.complete() and
LocalOllamaBackend.complete() against a loopback aiohttp server that streams
1000-character deltas, each call in a fresh interpreter.

Cases, each for both backends:
  <n>MiB   a reply body of about n MiB that then finishes normally (a finish
           chunk, a usage chunk and [DONE]; Ollama's done frame)
  endless  deltas until the client hangs up: the reply ends at the client's
           1 GiB body cap, which fails the call without a retry

The server runs in a process of its own (so its buffers are not counted) and
notes when it wrote the last byte of a reply, or saw the client go: a client
that read ahead of its parsing would let the server finish early.

Reported per call: the body size and the reply text's size; the growth of the
client's peak resident size (VmHWM, reset through /proc/self/clear_refs once
a small completion has warmed the client) across the complete() call alone,
and then with one read of reply.content, each also over the body size; the
requests the server saw, and the seconds the server and the client took.
Linux only; needs aiohttp. Run after scripts/build:
  python3 bench/reply_memory.py [--build build] [case ...]     e.g. 100MiB 400MiB endless
"""
import argparse
import asyncio
import json
import multiprocessing
import pathlib
import queue
import socket
import subprocess
import sys
import time

DELTA = 1000


def ollama_frame(text, done=False, **extra):
    frame = {"model": "bench", "created_at": "2024-01-01T00:00:00Z",
             "message": {"role": "assistant", "content": text}, "done": done, **extra}
    return (json.dumps(frame) + "\n").encode()


def openai_chunk(choices, **extra):
    chunk = {"id": "chatcmpl-bench", "object": "chat.completion.chunk", "created": 1, "model": "bench",
             "choices": choices, **extra}
    return f"data: {json.dumps(chunk)}\n\n".encode()


def openai_frame(delta, finish=None):
    return openai_chunk([{"index": 0, "delta": delta, "finish_reason": finish}])


def delta_text(i):
    # Varied text, so that nothing downstream could share one repeated piece.
    return (f"[{i:09d}] " + "lorem ipsum dolor sit amet " * 40)[:DELTA]


def run_server(listener, events):
    from aiohttp import web

    async def stream(request, kind):
        await request.read()
        target = int(request.match_info["size"])  # 0: endless
        response = web.StreamResponse(headers={
            "Content-Type": "application/x-ndjson" if kind == "ollama" else "text/event-stream"})
        await response.prepare(request)
        started = time.monotonic()
        sent = 0
        i = 0
        frame = ollama_frame if kind == "ollama" else (lambda text: openai_frame({"content": text}))
        try:
            while target == 0 or sent < target:
                block = b"".join(frame(delta_text(i + k)) for k in range(64))
                i += 64
                await response.write(block)
                sent += len(block)
            if kind == "ollama":
                tail = ollama_frame("", True, done_reason="stop", prompt_eval_count=5, eval_count=i)
            else:
                usage = {"prompt_tokens": 5, "completion_tokens": i, "total_tokens": i + 5}
                tail = openai_frame({}, "stop") + openai_chunk([], usage=usage) + b"data: [DONE]\n\n"
            await response.write(tail)
            sent += len(tail)
            await response.write_eof()
        except ConnectionError:
            pass  # the client hung up
        finally:
            events.put(("served", sent, time.monotonic() - started))
        return response

    app = web.Application(client_max_size=1 << 20)
    # The size of the reply is the first part of the path: the endpoint each
    # backend is given ends with it.
    app.router.add_post("/{size}/api/chat", lambda request: stream(request, "ollama"))
    app.router.add_post("/{size}/v1/chat/completions", lambda request: stream(request, "openai"))
    web.run_app(app, sock=listener, print=None, handle_signals=False)


# The child warms the client with a small completion, resets its peak
# resident size (a process started by fork and exec starts from its parent's
# peak), then makes the one call measured.
CHILD = r"""
import asyncio, sys, time
sys.path.insert(0, sys.argv[1])
from vorn_agent._vorn_agent import inference

def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])

async def main():
    kind, base, size = sys.argv[2], sys.argv[3], sys.argv[4]
    make = inference.LocalOllamaBackend if kind == "ollama" else inference.LocalVllmBackend
    backend = make(f"{base}/{size}", "bench")
    request = inference.ChatRequest().user("hi")
    await make(f"{base}/2000", "bench").complete(request)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kib("VmRSS")
    start = time.monotonic()
    outcome = "ok"
    reply = None
    try:
        reply = await backend.complete(request)
    except Exception as error:
        outcome = str(error)[:100]
    elapsed = time.monotonic() - start
    call_peak = status_kib("VmHWM")
    length = len(reply.content) if reply is not None else 0
    print(before, call_peak, status_kib("VmHWM"), elapsed, length, outcome, sep="\t")

asyncio.run(main())
"""


def served_events(events):
    """The big replies the server noted since the last call: the first is
    waited for (the server notes a reply cut off by the client only once it
    sees the connection go), a retry after it briefly."""
    served = []
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            event = events.get(timeout=max(deadline - time.monotonic(), 0.01))
        except queue.Empty:
            break
        if event[1] > 1 << 20:
            served.append(event)
            deadline = min(deadline, time.monotonic() + 0.5)
    return served


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("cases", nargs="*", default=["100MiB", "400MiB", "endless"])
    args = parser.parse_args()
    python_dir = str(pathlib.Path(args.build, "python").resolve())

    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    events = multiprocessing.Queue()
    server = multiprocessing.Process(target=run_server, args=(listener, events), daemon=True)
    server.start()
    listener.close()
    print("kind     case      body MiB  text MiB   call +MiB  x body   with content +MiB  x body"
          "   requests  server s  client s  outcome")
    try:
        for case in args.cases:
            size = 0 if case == "endless" else int(float(case.removesuffix("MiB")) * (1 << 20))
            for kind in ("openai", "ollama"):
                out = subprocess.run([sys.executable, "-c", CHILD, python_dir, kind, f"http://127.0.0.1:{port}",
                                      str(size)], capture_output=True, text=True)
                if out.returncode != 0:
                    print(out.stderr)
                    continue
                before, call_peak, peak, elapsed, length, outcome = out.stdout.strip().split("\t")
                served = served_events(events)
                body = max((s[1] for s in served), default=0)
                server_s = max((s[2] for s in served), default=0.0)
                growth = (int(call_peak) - int(before)) / 1024
                with_content = (int(peak) - int(before)) / 1024
                mib = body / (1 << 20)
                print(f"{kind:8} {case:8} {mib:9.1f} {int(length) / (1 << 20):9.1f} {growth:11.0f} "
                      f"{growth / mib if mib else 0:7.2f} {with_content:19.0f} {with_content / mib if mib else 0:7.2f} "
                      f"{len(served):10} {server_s:9.1f} {float(elapsed):9.1f}  {outcome}")
    finally:
        server.terminate()


if __name__ == "__main__":
    main()
