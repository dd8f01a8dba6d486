"""Loopback model servers for the inference suites: aiohttp applications on
127.0.0.1 that record what they were asked, and counts of the process's
threads and sockets."""
import contextlib
import os

from aiohttp import web


class Seen:
    """The requests a server received: (method, path with query, headers)."""

    def __init__(self):
        self.requests = []

    @property
    def paths(self):
        return [path for _, path, _ in self.requests]


@contextlib.asynccontextmanager
async def serve(answer, host="127.0.0.1", ssl_context=None):
    """Runs `answer(request) -> web.Response` for every request, over TLS when
    `ssl_context` is given; yields the base URL and the record of requests."""
    seen = Seen()

    async def handler(request):
        seen.requests.append((request.method, request.path_qs, dict(request.headers)))
        return await answer(request)

    app = web.Application()
    app.router.add_route("*", "/{tail:.*}", handler)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, host, 0, ssl_context=ssl_context)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    scheme = "http" if ssl_context is None else "https"
    try:
        yield f"{scheme}://{host}:{port}", seen
    finally:
        await runner.cleanup()


def thread_count():
    return len(os.listdir("/proc/self/task"))


def socket_count():
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        with contextlib.suppress(OSError):
            if os.readlink(f"/proc/self/fd/{fd}").startswith("socket:"):
                count += 1
    return count
