"""CSV ingest: `data.load_csv_to_sqlite` against the sqlite3 shell and Python.

Loads one generated CSV (default 1,000,000 rows x 8 mixed columns, about
100 MB) into a fresh database file with:
  - vorn:   data.load_csv_to_sqlite (reads, infers INTEGER/REAL/TEXT, loads);
  - shell:  the `sqlite3` shell's `.import --csv` (every column TEXT, no inference);
  - python: Python's csv module + sqlite3 `executemany` in one transaction (all text).
Each contender runs in a process of its own, so its peak memory (max RSS) is
its own. Every tool keeps its default journal settings (the store asks for
write-ahead logging). Best of --repeat runs; ratios are other / vorn.

Run after scripts/build:  PYTHONPATH=build/python python3 bench/data_ingest.py [--rows N]
Needs the `sqlite3` shell (Debian package sqlite3) for the shell row.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data_csv  # noqa: E402

VORN = """
import sys, time
from vorn_agent._vorn_agent import data
start = time.perf_counter()
report = data.load_csv_to_sqlite(sys.argv[1], sys.argv[2], "t")
print(time.perf_counter() - start, report.row_count, [c.dtype for c in report.columns])
"""

PYTHON = """
import csv, sqlite3, sys, time
start = time.perf_counter()
conn = sqlite3.connect(sys.argv[2])
with open(sys.argv[1], newline="") as f:
    reader = csv.reader(f)
    header = next(reader)
    columns = ", ".join('"' + name.replace('"', '""') + '"' for name in header)
    conn.execute(f"CREATE TABLE t ({columns})")
    marks = ", ".join("?" for _ in header)
    with conn:
        conn.executemany(f"INSERT INTO t VALUES ({marks})", reader)
rows = conn.execute("SELECT COUNT(*) FROM t").fetchone()[0]
conn.close()
print(time.perf_counter() - start, rows, "all text")
"""


def remove_database(path):
    for suffix in ("", "-wal", "-shm", "-journal"):
        try:
            os.remove(path + suffix)
        except FileNotFoundError:
            pass


def run(argv, env=None):
    """Runs one contender; returns (wall seconds, own seconds or None, max RSS in MiB, stdout)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, env=env, text=True)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{argv[0]} failed with status {status}")
    fields = out.split(maxsplit=1)
    own = float(fields[0]) if fields and fields[0].replace(".", "", 1).isdigit() else None
    return wall, own, usage.ru_maxrss / 1024, out.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    csv_path = str(data_csv.generate(args.rows))
    size_mb = os.path.getsize(csv_path) / 1e6
    db = str(data_csv.cache_dir() / "ingest.db")
    print(f"{args.rows} rows x 8 columns, {size_mb:.1f} MB: {csv_path}")

    contenders = {"vorn load_csv_to_sqlite": [sys.executable, "-c", VORN, csv_path, db]}
    shell = shutil.which("sqlite3")
    if shell:
        contenders["sqlite3 shell .import --csv"] = [shell, db, f".import --csv {csv_path} t"]
    else:
        print("(no sqlite3 shell on PATH: install the Debian package sqlite3 for that row)")
    contenders["python csv + executemany"] = [sys.executable, "-c", PYTHON, csv_path, db]

    best = {}
    for name, argv in contenders.items():
        results = []
        for _ in range(args.repeat):
            remove_database(db)
            wall, own, rss, out = run(argv)
            # Python contenders time themselves (interpreter start-up excluded).
            results.append((own if own is not None else wall, rss, out))
        seconds = min(r[0] for r in results)
        rss = max(r[1] for r in results)
        best[name] = seconds
        detail = results[0][2].split(maxsplit=1)[1] if " " in results[0][2] else ""
        print(f"{name:<30} {seconds:7.3f} s  {size_mb / seconds:6.1f} MB/s  peak RSS {rss:7.1f} MiB  {detail}")
    remove_database(db)

    ours = best["vorn load_csv_to_sqlite"]
    for name, seconds in best.items():
        if name != "vorn load_csv_to_sqlite":
            print(f"ratio {name} / vorn: {seconds / ours:.2f}")


if __name__ == "__main__":
    main()
