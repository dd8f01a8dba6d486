"""Overhead of `acp_worker.capture_diff` over a bare `git diff` process.

In one run, in a repository with a few changed files: the module's capture
(hardened argument list, cleared environment, absolute-PATH lookup, both
streams collected) against `subprocess.run` of a plain `git diff --no-color`
and against the same hardened command line run through `subprocess.run`.
Run after scripts/build:  PYTHONPATH=build/python python3 bench/coder_capture_diff.py
"""
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import vorn_agent._vorn_agent as top

acp = top.acp_worker
GIT = shutil.which("git")
HARDENED = [
    "--no-optional-locks",
    "-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null", "-c", "core.pager=cat",
    "-c", "core.sshCommand=false", "-c", "core.askpass=", "-c", "core.editor=false",
    "-c", "protocol.ext.allow=never", "-c", "diff.external=",
    "diff", "--no-color", "--no-ext-diff", "--no-textconv",
]


def make_repo(root):
    def git(*args):
        subprocess.run([GIT, *args], cwd=root, check=True, capture_output=True)

    git("init", "-q")
    git("config", "user.email", "bench@example.invalid")
    git("config", "user.name", "bench")
    for i in range(200):
        (root / f"f{i}.txt").write_text("".join(f"line {j}\n" for j in range(100)))
    git("add", ".")
    git("commit", "-q", "-m", "init")
    for i in range(0, 200, 20):
        (root / f"f{i}.txt").write_text("".join(f"line {j} changed\n" for j in range(100)))


def best_of_interleaved(fns, rounds=60):
    """Best time and last result of each function, run in alternating rounds
    so that warm-up and machine noise fall on all of them alike."""
    best = [float("inf")] * len(fns)
    results = [None] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            start = time.perf_counter()
            results[i] = fn()
            best[i] = min(best[i], time.perf_counter() - start)
    return best, results


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        make_repo(root)
        env = {"PATH": os.environ["PATH"], "HOME": os.environ.get("HOME", ""), "LC_ALL": "C", "LANG": "C",
               "GIT_CONFIG_GLOBAL": "/dev/null", "GIT_CONFIG_SYSTEM": "/dev/null", "GIT_CONFIG_NOSYSTEM": "1",
               "GIT_TERMINAL_PROMPT": "0", "GIT_PAGER": "cat"}
        (native, bare, same), (diff, plain, hardened) = best_of_interleaved([
            lambda: acp.capture_diff(root),
            lambda: subprocess.run([GIT, "diff", "--no-color"], cwd=root, capture_output=True).stdout,
            lambda: subprocess.run([GIT, *HARDENED], cwd=root, env=env, capture_output=True).stdout,
        ])
        assert diff.encode() == plain == hardened
        print(f"diff of {len(diff)} bytes: capture_diff {native * 1e3:.2f} ms, "
              f"bare git diff via subprocess {bare * 1e3:.2f} ms, hardened via subprocess {same * 1e3:.2f} ms")
        print(f"ratio capture_diff / bare git diff: {native / bare:.2f}; "
              f"capture_diff / hardened subprocess: {native / same:.2f}")


if __name__ == "__main__":
    main()
