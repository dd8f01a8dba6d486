"""Awaitable calls on the native runtime against asyncio's own tools.

Two comparisons, each at 1, 10 and 100 calls in flight:
  - listing: LocalVllmBackend.list_models() (GET, whole body, JSON parse, a
    list of ModelInfo) against aiohttp.ClientSession doing the same GET,
    resp.json() and a list of ids, both against one loopback server that runs
    in a separate process and answers a 50-model listing;
  - hand-off: BackendRegistry.len() (a task on the runtime, delivered back to
    the loop) against loop.run_in_executor(None, len, ...) with the default
    thread pool.
Reported per call: wall time and the client process's CPU time (all its
threads), best of --repeat rounds; the ratio is theirs / ours.

Run after scripts/build:  PYTHONPATH=build/python python3 bench/inference_awaitables.py
"""
import argparse
import asyncio
import json
import multiprocessing
import socket
import time

import aiohttp

from vorn_agent._vorn_agent import inference

LISTING = json.dumps({"object": "list", "data": [{"id": f"model-{i}", "object": "model", "owned_by": "bench"}
                                                 for i in range(50)]}).encode()
RESPONSE = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(LISTING),
                                                                                                  LISTING)


def run_server(listener):
    """A keep-alive HTTP/1.1 server that answers every request with the listing."""
    async def connection(reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                if not head:
                    break
                writer.write(RESPONSE)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        writer.close()

    async def serve():
        server = await asyncio.start_server(connection, sock=listener)
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


async def measure(call, calls, in_flight):
    """Runs `calls` calls with `in_flight` of them running at once: seconds of
    wall and CPU time."""
    semaphore = asyncio.Semaphore(in_flight)

    async def one():
        async with semaphore:
            return await call()

    wall, cpu = time.perf_counter(), time.process_time()
    results = await asyncio.gather(*[one() for _ in range(calls)])
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    return wall, cpu, results


async def best(call, calls, in_flight, repeat):
    rounds = [await measure(call, calls, in_flight) for _ in range(repeat)]
    return min(r[0] for r in rounds), min(r[1] for r in rounds), rounds[0][2]


def line(label, in_flight, calls, ours, theirs):
    def per_call(seconds):
        return f"{seconds / calls * 1e6:8.1f} us"
    print(f"{label:9} {in_flight:4}  wall {per_call(ours[0])} vs {per_call(theirs[0])}  ({theirs[0] / ours[0]:4.2f}x)"
          f"   cpu {per_call(ours[1])} vs {per_call(theirs[1])}  ({theirs[1] / ours[1]:4.2f}x)")


async def main(args):
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    server = multiprocessing.Process(target=run_server, args=(listener,), daemon=True)
    server.start()
    base = f"http://127.0.0.1:{port}"
    backend = inference.LocalVllmBackend(base, "m")
    registry = inference.BackendRegistry()
    loop = asyncio.get_running_loop()
    entries = [1, 2, 3]
    try:
        async with aiohttp.ClientSession(connector=aiohttp.TCPConnector(limit=0)) as session:
            async def ours_listing():
                return [model.id for model in await backend.list_models()]

            async def their_listing():
                async with session.get(f"{base}/v1/models") as response:
                    body = await response.json()
                    return [entry["id"] for entry in body["data"] if isinstance(entry.get("id"), str)]

            print(f"per call, ours vs theirs; {args.calls} calls per round, best of {args.repeat}")
            for in_flight in (1, 10, 100):
                ours = await best(ours_listing, args.calls, in_flight, args.repeat)
                theirs = await best(their_listing, args.calls, in_flight, args.repeat)
                if ours[2] != theirs[2]:
                    raise SystemExit("the listings differ")
                line("listing", in_flight, args.calls, ours, theirs)
            for in_flight in (1, 10, 100):
                ours = await best(registry.len, args.calls, in_flight, args.repeat)
                theirs = await best(lambda: loop.run_in_executor(None, len, entries), args.calls, in_flight,
                                    args.repeat)
                line("hand-off", in_flight, args.calls, ours, theirs)
    finally:
        server.terminate()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=5)
    asyncio.run(main(parser.parse_args()))
