"""How processes end when the interpreter exits while a daemon thread is inside
the module: a table of exit statuses, not a pass/fail.

Each run is a child interpreter (the script of tests/host/test_host_exit.py)
whose daemon thread makes the process's first awaitable call
(`BackendRegistry().names()`), or runs 40 calls on a runtime already made, or
chats with a loopback model server, while the main thread returns 0 to 3 ms
after starting it. Prints, per case and delay, how many runs ended with each
status (negative: the signal that ended it). Four runs at a time.
    PYTHONPATH=build/python:build/test-modules python3 bench/host_exit.py [runs per delay, default 200] [case ...]
"""
import collections
import concurrent.futures
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "host"))

from host_run import model_server, run_child  # noqa: E402
from test_host_exit import DELAYS_MS, EXIT_DURING  # noqa: E402

CASES = ["first call", "calls in flight", "chats"]


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    cases = sys.argv[2:] or CASES
    with model_server() as base, concurrent.futures.ThreadPoolExecutor(4) as pool:
        print(f"{runs} runs per delay; exit statuses (negative: the signal)")
        for case in cases:
            for delay in DELAYS_MS:
                ends = pool.map(lambda _: run_child(EXIT_DURING, delay, case, base)[0], range(runs))
                counts = collections.Counter(ends)
                shown = ", ".join(f"{status}: {count}" for status, count in sorted(counts.items()))
                print(f"{case:16} {delay} ms  {shown}", flush=True)


if __name__ == "__main__":
    main()
