"""Start-to-result cost of the sandboxed runner of case commands against
Python's subprocess.run with a timeout, on the same commands.

Both sides start the command with its output captured and a deadline set;
ours also puts it in a process group, kills the group at the end and reads
through two reader threads. Reports the median and best time per run and the
ratio of the medians (below 1.0: ours is faster).
Run after scripts/build:  python3 bench/eval_runner.py [build-dir] [runs]
"""
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMMANDS = (["true"], ["sh", "-c", "echo hi"])


def time_subprocess(argv, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(argv, capture_output=True, timeout=60, cwd="/tmp", stdin=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
        assert done.returncode == 0
    return statistics.median(times), min(times)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    subprocess.run(["cmake", "--build", build, "--target", "eval_runner_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "vorn-eval", "eval_runner_bench")
    print(f"{'command':<18} {'ours ms':>8} {'best':>7} {'subprocess ms':>14} {'best':>7} {'ratio':>6}")
    for argv in COMMANDS:
        theirs_median, theirs_best = time_subprocess(argv, runs)
        out = subprocess.run([bench, str(runs), "--"] + argv, check=True, capture_output=True, text=True)
        ours_median, ours_best = (float(x) for x in out.stdout.split())
        print(f"{' '.join(argv):<18} {ours_median * 1e3:8.3f} {ours_best * 1e3:7.3f} "
              f"{theirs_median * 1e3:14.3f} {theirs_best * 1e3:7.3f} {ours_median / theirs_median:6.2f}")


if __name__ == "__main__":
    main()
