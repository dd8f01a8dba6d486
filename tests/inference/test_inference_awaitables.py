"""How the awaitables run on the process-wide runtime: cancellation reaches the
transfer, many calls share a few threads, and delivery stops once the
interpreter finalises."""
import asyncio
import os
import subprocess
import sys
import textwrap
import time

import pytest
from aiohttp import web

from loopback import serve, socket_count, thread_count
from vorn_agent._vorn_agent import inference

LocalVllmBackend = inference.LocalVllmBackend
CPUS = len(os.sched_getaffinity(0))


async def start_fixed_threads():
    """The runtime's threads start with the first awaitable, the HTTP thread
    with the first transfer (here one to a closed port)."""
    with pytest.raises(RuntimeError):
        await LocalVllmBackend("http://127.0.0.1:9", "m").list_models()


async def wait_until(condition, limit=3.0):
    deadline = time.monotonic() + limit
    while not condition() and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
    return condition()


@pytest.mark.asyncio
async def test_cancelling_the_awaitable_closes_the_connection_and_leaves_nothing_behind():
    await start_fixed_threads()
    connected, closed = asyncio.Event(), asyncio.Event()

    async def hold(reader, writer):
        connected.set()
        while await reader.read(4096):  # the request, then nothing until the client goes
            pass
        writer.close()
        await writer.wait_closed()
        closed.set()

    server = await asyncio.start_server(hold, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    threads, sockets = thread_count(), socket_count()
    backend = LocalVllmBackend(f"http://127.0.0.1:{port}", "m")
    task = asyncio.ensure_future(backend.list_models())
    await asyncio.wait_for(connected.wait(), 5)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await asyncio.wait_for(closed.wait(), 5)
    assert await wait_until(lambda: socket_count() == sockets), (socket_count(), sockets)
    assert thread_count() == threads
    server.close()
    await server.wait_closed()


@pytest.mark.asyncio
async def test_a_hundred_calls_at_once_share_a_few_threads():
    await start_fixed_threads()
    fixed = peak = thread_count()

    async def answer(request):
        await asyncio.sleep(0.05)
        return web.json_response({"data": [{"id": request.path}]})

    async with serve(answer) as (base, seen):
        backend = LocalVllmBackend(base, "m")
        calls = asyncio.gather(*[backend.list_models() for _ in range(100)])
        while not calls.done():
            peak = max(peak, thread_count())
            await asyncio.sleep(0.005)
        results = await calls
    assert [[model.id for model in models] for models in results] == [["/v1/models"]] * 100
    assert len(seen.requests) == 100
    # Below twice the CPUs; where the fixed threads alone reach that (one or
    # two CPUs), the calls must add none.
    assert peak < max(2 * CPUS, fixed + 1), (peak, fixed, CPUS)


@pytest.mark.asyncio
async def test_a_dropped_future_still_runs_its_request():
    async with serve(lambda request: asyncio.sleep(0, web.json_response({"data": []}))) as (base, seen):
        LocalVllmBackend(base, "m").list_models()  # neither awaited nor kept
        assert await wait_until(lambda: len(seen.requests) == 1)


def test_nothing_is_delivered_once_the_interpreter_finalises():
    # The answers arrive after the loop is gone, while the interpreter runs
    # its exit handlers (the slow one was registered before the bridge's, so
    # it runs after it): the process must end cleanly, with nothing printed.
    script = textwrap.dedent("""
        import asyncio, atexit, socket, threading, time
        from vorn_agent._vorn_agent import inference

        atexit.register(time.sleep, 0.6)

        listener = socket.create_server(("127.0.0.1", 0))
        port = listener.getsockname()[1]

        def answer_late():
            connection, _ = listener.accept()
            connection.recv(4096)
            time.sleep(0.3)
            connection.sendall(b"HTTP/1.1 200 OK\\r\\nContent-Length: 11\\r\\n\\r\\n{\\"data\\":[]}")
            time.sleep(0.5)

        threading.Thread(target=answer_late, daemon=True).start()

        async def main():
            backend = inference.LocalVllmBackend(f"http://127.0.0.1:{port}", "m")
            futures = [backend.list_models() for _ in range(3)]
            await asyncio.sleep(0.1)

        asyncio.run(main())
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
