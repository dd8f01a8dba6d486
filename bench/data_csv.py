"""A deterministic CSV of mixed columns for the data-store benchmarks.

8 columns: an integer id, a real with a few empty cells, a short word, an ISO
date, an integer with empty cells, a price, a category and a sentence of
free text (quoted, with commas and the odd doubled quote), about 100 bytes a
row. The file is cached: it is written only when missing.
"""
import os
import pathlib
import random
import tempfile

HEADER = "id,score,word,day,count,price,category,note"
WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"]
CATEGORIES = ["north", "south", "east", "west"]
NOTE_WORDS = ["quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog", "and", "runs", "far", "away"]


def cache_dir():
    directory = pathlib.Path(os.environ.get("VORN_BENCH_DIR", pathlib.Path(tempfile.gettempdir()) / "vorn-bench-data"))
    directory.mkdir(parents=True, exist_ok=True)
    return directory


def generate(rows):
    path = cache_dir() / f"mixed-{rows}.csv"
    if path.exists():
        return path
    rng = random.Random(rows)
    partial = path.with_suffix(".partial")
    with open(partial, "w", newline="") as out:
        out.write(HEADER + "\n")
        lines = []
        for i in range(rows):
            score = "" if rng.random() < 0.02 else f"{rng.uniform(-1000, 1000):.4f}"
            count = "" if rng.random() < 0.05 else str(rng.randrange(0, 1_000_000))
            note = " ".join(rng.choice(NOTE_WORDS) for _ in range(rng.randrange(5, 12)))
            if rng.random() < 0.3:
                note += ", " + rng.choice(NOTE_WORDS)
            if rng.random() < 0.05:
                note += ' said ""hi""'
            lines.append(
                f'{i},{score},{rng.choice(WORDS)},2024-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d},'
                f'{count},{rng.randrange(100, 100000) / 100:.2f},{rng.choice(CATEGORIES)},"{note}"\n'
            )
            if len(lines) == 10000:
                out.writelines(lines)
                lines.clear()
        out.writelines(lines)
    partial.rename(path)
    return path
