"""Query into dicts: `data.query` against Python's sqlite3 module.

Reads 100,000 rows of 8 mixed columns (integers, reals with NULLs, short and
longer texts) as a list of dicts keyed by column name:
  - vorn:   data.query(db, sql) with the default row cap of 100,000;
  - python: sqlite3.connect + execute + fetchmany(cap + 1) + dict(zip(names, row)).
Both open and close the database inside the timed call, as data.query does.
Best of --repeat runs; the ratio is python / vorn.

Run after scripts/build:  PYTHONPATH=build/python python3 bench/data_query.py
"""
import argparse
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data_csv  # noqa: E402

from vorn_agent._vorn_agent import data  # noqa: E402

CAP = 100_000
SQL = "SELECT * FROM t LIMIT 150000"


def python_query(db, sql, cap=CAP):
    conn = sqlite3.connect(db)
    try:
        cursor = conn.execute(sql)
        names = [d[0] for d in cursor.description]
        rows = cursor.fetchmany(cap + 1)[:cap]
        return [dict(zip(names, row)) for row in rows]
    finally:
        conn.close()


def best(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()

    db = str(data_csv.cache_dir() / "query.db")
    if not os.path.exists(db):
        report = data.load_csv_to_sqlite(str(data_csv.generate(200_000)), db, "t")
        print(f"loaded {report.row_count} rows: {[c.dtype for c in report.columns]}")

    ours, ours_rows = best(lambda: data.query(db, SQL), args.repeat)
    theirs, their_rows = best(lambda: python_query(db, SQL), args.repeat)
    if ours_rows != their_rows:
        raise SystemExit("the two results differ")
    print(f"{len(ours_rows)} rows x {len(ours_rows[0])} columns into dicts")
    print(f"vorn data.query                  {ours * 1e3:8.1f} ms")
    print(f"python sqlite3 + dict(zip(...))  {theirs * 1e3:8.1f} ms")
    print(f"ratio python / vorn: {theirs / ours:.2f}")


if __name__ == "__main__":
    main()
