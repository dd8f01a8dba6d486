"""The diff applier against `git apply` and GNU `patch` on the same work.

A 50,000-line file and a unified diff of 500 hunks (made by `diff -u`, so
every tool reads the same text) are applied to a fresh copy of the file, each
run timed end to end: `tools.apply_patch` in this process, the same call in a
new Python process (interpreter start and import included), and `git apply`
and `patch` as the child processes they are. Reports the best of several runs.

Run after scripts/build:  PYTHONPATH=build/python python3 bench/tools_patch.py
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from vorn_agent._vorn_agent import tools

LINES = 50_000
HUNKS = 500


def make_work(directory):
    rng = random.Random(3)
    original = [f"    let value_{i} = compute({i}, {rng.randint(0, 10**6)});\n" for i in range(LINES)]
    changed = list(original)
    # One change in each window of lines, far enough apart that no hunks merge.
    window = LINES // HUNKS
    for index in sorted((w * window + rng.randint(8, window - 8) for w in range(HUNKS)), reverse=True):
        changed[index] = f"    let value_{index} = recompute({index});\n"
        if index % 3 == 0:
            changed.insert(index + 1, f"    trace({index});\n")
    for name, lines in (("a", original), ("b", changed)):
        os.makedirs(os.path.join(directory, name), exist_ok=True)
        with open(os.path.join(directory, name, "big.rs"), "w") as out:
            out.writelines(lines)
    # Labels without time stamps: the applier takes everything after "+++ " as the path.
    diff = subprocess.run(["diff", "-u", "--label", "a/big.rs", "--label", "b/big.rs", "a/big.rs", "b/big.rs"],
                          cwd=directory, capture_output=True, text=True).stdout
    assert diff.count("\n@@ ") == HUNKS
    with open(os.path.join(directory, "change.diff"), "w") as out:
        out.write(diff)
    return "".join(original), "".join(changed), diff


def timed(runs, reset, action):
    best = None
    for _ in range(runs):
        reset()
        start = time.perf_counter()
        action()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    runs = 7
    directory = tempfile.mkdtemp(prefix="vorn-patch-bench-")
    try:
        original, expected, diff = make_work(directory)
        work = os.path.join(directory, "work")
        target = os.path.join(work, "big.rs")
        diff_path = os.path.join(directory, "change.diff")

        def reset():
            os.makedirs(work, exist_ok=True)
            with open(target, "w") as out:
                out.write(original)

        def check(label):
            with open(target) as result:
                if result.read() != expected:
                    raise SystemExit(f"{label} produced a different file")

        child = ("import sys\nfrom vorn_agent._vorn_agent import tools\n"
                 "tools.apply_patch(open(sys.argv[1]).read(), sys.argv[2])\n")
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        rows = [
            ("tools.apply_patch (in process)", lambda: tools.apply_patch(diff, work)),
            ("tools.apply_patch (new python3)",
             lambda: subprocess.run([sys.executable, "-c", child, diff_path, work], check=True, env=env)),
            ("python3 -c pass (start-up only)", lambda: subprocess.run([sys.executable, "-c", "pass"], check=True)),
            ("git apply", lambda: subprocess.run(["git", "apply", "-p1", diff_path], cwd=work, check=True)),
            ("patch -p1", lambda: subprocess.run(["patch", "-s", "-p1", "-i", diff_path], cwd=work, check=True)),
        ]
        print(f"{LINES} lines, {diff.count(chr(10) + '@@ ')} hunks, {len(diff)} bytes of diff; best of {runs} runs")
        times = {}
        for label, action in rows:
            times[label] = timed(runs, reset, action)
            if "start-up" not in label:
                check(label)
            print(f"{label:<34} {times[label] * 1e3:8.2f} ms")
        ours = times["tools.apply_patch (in process)"]
        fresh = times["tools.apply_patch (new python3)"]
        for other in ("git apply", "patch -p1"):
            print(f"{other:<10} / in process: {times[other] / ours:6.1f}x   / new python3: {times[other] / fresh:5.2f}x")
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
