"""Workspace search against grep and ripgrep on the same tree, warm cache.

Builds a tree of generated source files (50,000 by default, with hidden,
node_modules and target directories that every tool is told to skip) or takes
an existing tree, then times `tools.search` in this process against
`grep -rn` and `rg -n -j1` with the same skip rules. Patterns are chosen to
match fewer lines than the 1000-hit cap, so every tool does the whole walk.
Reports the best of several runs and the ratios.

Run after scripts/build (rg comes from the Debian package ripgrep):
  PYTHONPATH=build/python python3 bench/tools_search.py [--files N] [--tree DIR]
"""
import argparse
import os
import random
import shutil
import subprocess
import tempfile
import time

from vorn_agent._vorn_agent import tools

WORDS = ["parse", "render", "value", "index", "buffer", "token", "frame", "state", "config", "result", "cache",
         "stream", "handle", "entry", "node", "queue", "limit", "offset", "count", "error"]

PATTERNS = [
    ("rare literal", "unusual_marker_7"),
    ("literal", "def render_cache"),
    ("class and repeat", r"\w+_handler\(\d+\)"),
    ("anchored", r"^class Frame\w*:$"),
    ("case-insensitive", r"(?i)todo: fix"),
    ("no literal", r"[A-Z][a-z]+[A-Z]\d{3}"),
]

SKIP_DIRS = [".*", "node_modules", "target"]


def build_tree(root, files, seed=7):
    rng = random.Random(seed)
    per_dir = 50
    for i in range(files):
        directory = os.path.join(root, f"pkg{i // (per_dir * 20):03d}", f"mod{(i // per_dir) % 20:02d}")
        os.makedirs(directory, exist_ok=True)
        lines = []
        for j in range(rng.randint(10, 60)):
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
            else:
                lines.append(f"    {a}_{b} = self.{b}.{a}({j}, {rng.randint(0, 999)})  # {a} {b}")
        with open(os.path.join(directory, f"file{i % per_dir:02d}.py"), "w") as out:
            out.write("\n".join(lines) + "\n")
    # Directories every tool must skip, full of matches.
    for skipped in (".git", "node_modules", "target"):
        directory = os.path.join(root, skipped)
        os.makedirs(directory, exist_ok=True)
        for i in range(200):
            with open(os.path.join(directory, f"f{i}.py"), "w") as out:
                out.write("unusual_marker_7 def render_cache TODO: fix\n" * 50)


def best_of(runs, action):
    times = []
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = action()
        times.append(time.perf_counter() - start)
    return min(times), result


def run_tool(command, env=None):
    out = subprocess.run(command, capture_output=True, env=env)
    if out.returncode not in (0, 1):
        raise RuntimeError(f"{command[0]} failed: {out.stderr.decode(errors='replace')}")
    return out.stdout.count(b"\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=50_000)
    parser.add_argument("--tree", help="search this tree instead of a generated one")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    temporary = None
    if args.tree:
        root = os.path.abspath(args.tree)
    else:
        temporary = tempfile.mkdtemp(prefix="vorn-search-bench-")
        root = os.path.join(temporary, "tree")
        build_tree(root, args.files)
    try:
        grep_skips = [f"--exclude-dir={d}" for d in SKIP_DIRS] + [f"--exclude={d}" for d in SKIP_DIRS]
        rg = shutil.which("rg")
        tools.search("warm", root)
        run_tool(["grep", "-rn", *grep_skips, "-E", "warm", root])
        print(f"tree: {root}   best of {args.runs} runs, warm cache")
        print(f"{'pattern':<18} {'hits':>5} {'tools.search':>13} {'grep -rn':>10} {'rg -j1':>9} "
              f"{'vs grep':>8} {'vs rg':>7}")
        for label, pattern in PATTERNS:
            ours, hits = best_of(args.runs, lambda: tools.search(pattern, root))
            # grep has no \d or (?i) in -E; -P (PCRE) reads this pattern syntax.
            grep_time, grep_hits = best_of(args.runs, lambda: run_tool(
                ["grep", "-rn", *grep_skips, "-P", pattern, root]))
            rg_time, rg_hits = (None, None)
            if rg:
                rg_time, rg_hits = best_of(args.runs, lambda: run_tool(
                    [rg, "-n", "-j1", "--no-ignore", "-g", "!node_modules", "-g", "!target", pattern, root]))
            if len(hits) != grep_hits or (rg_hits is not None and len(hits) != rg_hits):
                print(f"  note: hit counts differ: ours {len(hits)}, grep {grep_hits}, rg {rg_hits}")
            rg_cell = f"{rg_time * 1e3:7.0f}ms" if rg_time else "     n/a"
            ratio_rg = f"{ours / rg_time:6.2f}x" if rg_time else "    n/a"
            print(f"{label:<18} {len(hits):>5} {ours * 1e3:11.0f}ms {grep_time * 1e3:8.0f}ms {rg_cell} "
                  f"{ours / grep_time:7.2f}x {ratio_rg}")
        print("ratios are tools.search time divided by the other tool's time (below 1 is faster)")
    finally:
        if temporary:
            shutil.rmtree(temporary)


if __name__ == "__main__":
    main()
