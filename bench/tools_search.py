"""Workspace search against ripgrep: a tree of many files and one large file.

Builds a tree of generated source files (50,000 by default, with hidden,
node_modules and target directories that both tools are told to skip) and a
single large file of the same kind of lines (100 MB by default), or takes an
existing tree. Times `tools.search` in this process against `rg` with all its
threads and with one (`-j1`), with the same skip rules, warm cache. Patterns
match fewer lines than the 1000-hit cap, so every tool does the whole walk.
The tools take turns within each round, so that a change in the machine's
load falls on all of them. Reports the best of several rounds, the ratios,
and the peak memory of a search
of the large file (ours measured as the growth of a fresh interpreter's peak
resident size; ripgrep's as its whole peak).

Run after scripts/build (rg comes from the Debian package ripgrep), on the
cores kept free for timing:
  PYTHONPATH=build/python taskset -c 0-1 python3 bench/tools_search.py [--files N] [--megabytes M] [--tree DIR]
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from vorn_agent._vorn_agent import tools

WORDS = ["parse", "render", "value", "index", "buffer", "token", "frame", "state", "config", "result", "cache",
         "stream", "handle", "entry", "node", "queue", "limit", "offset", "count", "error"]
# Non-ASCII words, so that Unicode classes have something to find and to pass over.
UNICODE_WORDS = ["naïve", "café", "Straße", "λόγος", "Ωμέγα", "привет", "東京"]

PATTERNS = [
    ("rare literal", "unusual_marker_7"),
    ("literal", "def render_cache"),
    ("case-insensitive", r"(?i)todo: fix"),
    ("class and repeat", r"\w+_handler\(\d+\)"),
    ("anchored", r"^class Frame\w*:$"),
    ("no literal", r"[A-Z][a-z]+[A-Z]\d{3}"),
    ("unicode class", r"\p{Greek}+\s\w+"),
    ("unicode words", r"\w+é\w*\s\d"),
]

SKIP_GLOBS = ["-g", "!node_modules", "-g", "!target"]


def source_lines(rng, count):
    lines = []
    for j in range(count):
        a, b = rng.choice(WORDS), rng.choice(WORDS)
        roll = rng.random()
        if roll < 0.0003:
            lines.append(f"def {a}_handler({j}):  # unusual_marker_{j % 10}")
        elif roll < 0.0006:
            lines.append(f"class Frame{a.title()}:")
        elif roll < 0.0009:
            lines.append(f"    # TODO: fix {b}")
        elif roll < 0.0011:
            lines.append(f"def render_cache_{b}(self):")
        elif roll < 0.0013:
            lines.append(f"    label = \"{rng.choice(UNICODE_WORDS)} {rng.choice(UNICODE_WORDS)} {j}\"")
        else:
            lines.append(f"    {a}_{b} = self.{b}.{a}({j}, {rng.randint(0, 999)})  # {a} {b}")
    return lines


def build_tree(root, files, seed=7):
    rng = random.Random(seed)
    per_dir = 50
    for i in range(files):
        directory = os.path.join(root, f"pkg{i // (per_dir * 20):03d}", f"mod{(i // per_dir) % 20:02d}")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, f"file{i % per_dir:02d}.py"), "w") as out:
            out.write("\n".join(source_lines(rng, rng.randint(10, 60))) + "\n")
    # Directories every tool must skip, full of matches.
    for skipped in (".git", "node_modules", "target"):
        directory = os.path.join(root, skipped)
        os.makedirs(directory, exist_ok=True)
        for i in range(200):
            with open(os.path.join(directory, f"f{i}.py"), "w") as out:
                out.write("unusual_marker_7 def render_cache TODO: fix λόγος x\n" * 50)


def build_large_file(root, megabytes, seed=11):
    rng = random.Random(seed)
    os.makedirs(root, exist_ok=True)
    target = megabytes * 1_000_000
    written = 0
    with open(os.path.join(root, "large.py"), "w") as out:
        while written < target:
            block = "\n".join(source_lines(rng, 10_000)) + "\n"
            out.write(block)
            written += len(block.encode())


def best_in_turns(runs, actions):
    """The best time of each action over `runs` rounds in which they take turns, and their last results."""
    best = [float("inf")] * len(actions)
    results = [None] * len(actions)
    for _ in range(runs):
        for i, action in enumerate(actions):
            start = time.perf_counter()
            results[i] = action()
            best[i] = min(best[i], time.perf_counter() - start)
    return best, results


def run_rg(arguments):
    out = subprocess.run(["rg", *arguments], capture_output=True)
    if out.returncode not in (0, 1):
        raise RuntimeError(f"rg failed: {out.stderr.decode(errors='replace')}")
    return out.stdout.count(b"\n")


def compare(title, root, runs):
    print(f"\n{title}: {root}   best of {runs} rounds, warm cache")
    print(f"{'pattern':<17} {'hits':>5} {'tools.search':>13} {'rg':>9} {'rg -j1':>9} {'vs rg':>7} {'vs rg -j1':>10}")
    for label, pattern in PATTERNS:
        (ours, rg_time, rg1_time), (hits, rg_hits, _) = best_in_turns(runs, [
            lambda: tools.search(pattern, root),
            lambda: run_rg(["-n", "--no-ignore", *SKIP_GLOBS, pattern, root]),
            lambda: run_rg(["-n", "-j1", "--no-ignore", *SKIP_GLOBS, pattern, root]),
        ])
        note = "" if len(hits) == rg_hits else f"  (rg found {rg_hits})"
        print(f"{label:<17} {len(hits):>5} {ours * 1e3:11.1f}ms {rg_time * 1e3:7.1f}ms {rg1_time * 1e3:7.1f}ms "
              f"{ours / rg_time:6.2f}x {ours / rg1_time:9.2f}x{note}")


PEAK_PROBE = """
import resource, sys
from vorn_agent._vorn_agent import tools
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
tools.search(sys.argv[1], sys.argv[2])
print(before, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def peak_memory(root, pattern):
    probe = subprocess.run([sys.executable, "-c", PEAK_PROBE, pattern, root], capture_output=True, text=True,
                           check=True, env=os.environ)
    before, after = (int(v) for v in probe.stdout.split())
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.execvp("rg", ["rg", "-n", "--no-ignore", pattern, root])
    _, _, usage = os.wait4(pid, 0)
    print(f"peak memory, {pattern!r}: interpreter {before / 1024:.1f} MiB, search adds "
          f"{(after - before) / 1024:.1f} MiB; rg {usage.ru_maxrss / 1024:.1f} MiB in all")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=50_000)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--tree", help="search this tree instead of the generated ones")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not shutil.which("rg"):
        sys.exit("rg not found (Debian package ripgrep)")
    cpus = len(os.sched_getaffinity(0))
    print(f"{cpus} usable CPUs; rg and tools.search both use them all, rg -j1 one")

    if args.tree:
        compare("tree", os.path.abspath(args.tree), args.runs)
        return
    temporary = tempfile.mkdtemp(prefix="vorn-search-bench-")
    try:
        tree = os.path.join(temporary, "tree")
        build_tree(tree, args.files)
        large = os.path.join(temporary, "large")
        build_large_file(large, args.megabytes)
        for root in (tree, large):
            tools.search("warm", root)
            run_rg(["warm", root])
        compare(f"{args.files} files", tree, args.runs)
        compare(f"one {args.megabytes} MB file", large, args.runs)
        print()
        for _, pattern in PATTERNS[:1] + PATTERNS[6:7]:
            peak_memory(large, pattern)
        print("ratios are tools.search time divided by rg's (below 1 is faster)")
    finally:
        shutil.rmtree(temporary)


if __name__ == "__main__":
    main()
