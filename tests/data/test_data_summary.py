import math

import pytest

from vorn_agent._vorn_agent import data


@pytest.fixture
def db(tmp_path):
    path = tmp_path / "s.db"
    csv = tmp_path / "in.csv"
    csv.write_text("n,label,x\n1,a,0.5\n2,b,\n3,b,1.5\n4,,\n")
    data.load_csv_to_sqlite(csv, path, "t")
    return path


def test_summary_shape_and_statistics(db):
    summary = data.summarize(db, "t")
    assert list(summary) == ["table", "row_count", "columns"]
    assert (summary["table"], summary["row_count"]) == ("t", 4)
    n, label, x = summary["columns"]
    assert list(n) == ["name", "dtype", "null_count", "distinct_count", "describe"]
    assert n == {
        "name": "n", "dtype": "integer", "null_count": 0, "distinct_count": 4,
        "describe": {"count": 4, "mean": 2.5, "std": 1.2909944487358056, "min": 1.0, "q25": 1.75, "q50": 2.5,
                     "q75": 3.25, "max": 4.0},
    }
    assert list(n["describe"]) == ["count", "mean", "std", "min", "q25", "q50", "q75", "max"]
    assert type(n["describe"]["min"]) is float
    assert label == {"name": "label", "dtype": "text", "null_count": 1, "distinct_count": 2}
    assert x["dtype"] == "real"
    assert (x["null_count"], x["distinct_count"]) == (2, 2)
    assert x["describe"]["count"] == 2
    assert x["describe"]["mean"] == 1.0


def test_single_value_empty_table_and_infinities(db):
    data.query(db, "CREATE TABLE one (v INTEGER, w TEXT)")
    empty = data.summarize(db, "one")
    assert empty["row_count"] == 0
    assert empty["columns"][0]["describe"] == {
        "count": 0, "mean": 0.0, "std": 0.0, "min": 0.0, "q25": 0.0, "q50": 0.0, "q75": 0.0, "max": 0.0
    }
    assert "describe" not in empty["columns"][1]
    data.query(db, "INSERT INTO one VALUES (7, NULL)")
    [v, _] = data.summarize(db, "one")["columns"]
    assert v["describe"] == {"count": 1, "mean": 7.0, "std": 0.0, "min": 7.0, "q25": 7.0, "q50": 7.0, "q75": 7.0,
                             "max": 7.0}
    data.query(db, "CREATE TABLE inf (r REAL)")
    data.query(db, "INSERT INTO inf VALUES (1.0), (1e999)")
    described = data.summarize(db, "inf")["columns"][0]["describe"]
    assert described["max"] == math.inf
    assert math.isnan(described["std"])


def test_declared_types_decide_the_dtype(db):
    data.query(db, 'CREATE TABLE d (a int, b " Double Precision ", c NUMERIC, d, "we""ird" TEXT)')
    data.query(db, "INSERT INTO d VALUES (1, 2, 3, 4, '5')")
    dtypes = [c["dtype"] for c in data.summarize(db, "d")["columns"]]
    assert dtypes == ["integer", "real", "text", "text", "text"]
    # A quoted table name works too.
    data.query(db, 'CREATE TABLE "q""t" (a INTEGER)')
    assert data.summarize(db, 'q"t')["columns"][0]["name"] == "a"


FAILURES = [
    ("missing", "no such table: `missing`"),
    ("", "no such table: ``"),
    ("bad", "sqlite error: Invalid column type Text at index: 0, name: c"),
]


@pytest.mark.parametrize("table, message", FAILURES)
def test_failures(db, table, message):
    data.query(db, "CREATE TABLE bad (c INTEGER)")
    data.query(db, "INSERT INTO bad VALUES (1), ('abc')")
    with pytest.raises(data.DataError) as raised:
        data.summarize(db, table)
    assert str(raised.value) == message


def test_keyword_arguments(db):
    assert data.summarize(table="t", db_path=str(db)) == data.summarize(db, "t")
    with pytest.raises(TypeError, match="table"):
        data.summarize(db, 1)
