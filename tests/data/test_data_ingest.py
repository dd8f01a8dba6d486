import os
import pathlib
import time

import pytest

from vorn_agent._vorn_agent import data


def load(tmp_path, content, table="t", name="in.csv"):
    csv = tmp_path / name
    csv.write_bytes(content if isinstance(content, bytes) else content.encode())
    return data.load_csv_to_sqlite(csv, tmp_path / "d.db", table)


def rows(tmp_path, sql):
    return data.query(tmp_path / "d.db", sql)


def registry(tmp_path):
    return rows(tmp_path, "SELECT table_name, source, row_count, ingested_at FROM __datasets ORDER BY table_name")


def test_loads_rows_with_inferred_types(tmp_path):
    report = load(tmp_path, "id,name\n1,a\n2,b\n")
    assert (report.table, report.row_count) == ("t", 2)
    assert [(c.name, c.dtype, c.null_count) for c in report.columns] == [("id", "integer", 0), ("name", "text", 0)]
    assert rows(tmp_path, "SELECT * FROM t") == [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}]
    assert rows(tmp_path, "SELECT sql FROM sqlite_master WHERE name = 't'") == [
        {"sql": 'CREATE TABLE "t" ("id" INTEGER, "name" TEXT)'}
    ]


# cells of one column -> (dtype, null_count, stored values, SQLite storage classes)
INFERENCE = [
    (["007", "+5"], "integer", 0, [7, 5], ["integer"] * 2),
    (["1", "", "3"], "integer", 1, [1, None, 3], ["integer", "null", "integer"]),
    (["-9223372036854775808"], "integer", 0, [-9223372036854775808], ["integer"]),
    (["9223372036854775808"], "real", 0, [9223372036854775808.0], ["real"]),
    (["1", "2.5"], "real", 0, [1.0, 2.5], ["real"] * 2),
    # Infinities are stored as REAL and read back as None; NaN is stored as NULL
    # yet is a value, not an empty cell.
    (["1e3", ".5", "1.", "inf", "-Infinity", "NaN"], "real", 0, [1000.0, 0.5, 1.0, None, None, None],
     ["real"] * 5 + ["null"]),
    (["1", "x"], "text", 0, ["1", "x"], ["text"] * 2),
    ([" 1"], "text", 0, [" 1"], ["text"]),
    (["0x10"], "text", 0, ["0x10"], ["text"]),
    (["1_0"], "text", 0, ["1_0"], ["text"]),
    (["true"], "text", 0, ["true"], ["text"]),
    (["", ""], "integer", 2, [None, None], ["null"] * 2),
]


@pytest.mark.parametrize("cells, dtype, nulls, values, classes", INFERENCE)
def test_column_type_inference(tmp_path, cells, dtype, nulls, values, classes):
    report = load(tmp_path, "id,v\n" + "".join(f"{i},{cell}\n" for i, cell in enumerate(cells)))
    column = report.columns[1]
    assert (column.dtype, column.null_count) == (dtype, nulls)
    got = rows(tmp_path, "SELECT v, typeof(v) AS class FROM t ORDER BY id")
    assert [r["v"] for r in got] == values
    assert [r["class"] for r in got] == classes


def test_header_only_creates_integer_columns_and_records_zero_rows(tmp_path):
    report = load(tmp_path, "a,b\n")
    assert report.row_count == 0
    assert [c.dtype for c in report.columns] == ["integer", "integer"]
    assert [r["row_count"] for r in registry(tmp_path)] == [0]


def test_line_ends_byte_order_mark_and_quoting(tmp_path):
    plain = load(tmp_path, 'a,b\n1,"x,y"\n2,"say ""hi"""\n', table="plain")
    for table, content in [("crlf", 'a,b\r\n1,"x,y"\r\n\r\n2,"say ""hi"""\r\n'),
                           ("bom", '\ufeffa,b\n1,"x,y"\n2,"say ""hi"""')]:
        report = load(tmp_path, content, table=table)
        assert [(c.name, c.dtype) for c in report.columns] == [(c.name, c.dtype) for c in plain.columns]
        assert rows(tmp_path, f"SELECT * FROM {table}") == rows(tmp_path, "SELECT * FROM plain")
    assert rows(tmp_path, "SELECT b FROM plain") == [{"b": "x,y"}, {"b": 'say "hi"'}]


def test_odd_but_valid_names(tmp_path):
    report = load(tmp_path, 'a,,"q""uote"\n1,2,3\n', table="my table")
    assert [c.name for c in report.columns] == ["a", "", 'q"uote']
    assert rows(tmp_path, 'SELECT * FROM "my table"') == [{"a": 1, "": 2, 'q"uote': 3}]


def test_reload_replaces_the_table_and_its_registry_row(tmp_path):
    load(tmp_path, "a\n1\n", name="first.csv")
    load(tmp_path, "b\n2\n3\n", name="second.csv")
    assert rows(tmp_path, "SELECT * FROM t") == [{"b": 2}, {"b": 3}]
    [row] = registry(tmp_path)
    assert (row["table_name"], row["source"], row["row_count"]) == ("t", str(tmp_path / "second.csv"), 2)


def test_table_names_ignore_case_in_sqlite_but_not_in_the_registry(tmp_path):
    load(tmp_path, "a\n1\n", table="Sales")
    load(tmp_path, "a\n2\n", table="sales")
    assert rows(tmp_path, "SELECT a FROM SALES") == [{"a": 2}]
    assert [r["table_name"] for r in registry(tmp_path)] == ["Sales", "sales"]


FAILED_RELOADS = [
    ("a,b\n1,2\n3,4,5\n",
     "csv error: CSV error: record 2 (line: 3, byte: 8): found record with 3 fields, but the previous record has 2 "
     "fields"),
    (b"a\n\xff\n",
     "csv error: CSV parse error: record 1 (line 2, field: 0, byte: 2): invalid utf-8: invalid UTF-8 in field 0 near "
     "byte index 0"),
    ("", "empty csv: no header row"),
    ("\n\n", "empty csv: no header row"),
    # The next two fail inside the load's transaction, after the old table was dropped.
    ("a,A\n1,2\n", "sqlite error: duplicate column name: A"),
    ("x,,\n1,2,3\n", "sqlite error: duplicate column name: "),
]


@pytest.mark.parametrize("content, message", FAILED_RELOADS)
def test_a_failed_reload_keeps_the_old_table_and_registry_row(tmp_path, content, message):
    load(tmp_path, "id,name\n1,a\n2,b\n", name="first.csv")
    before = registry(tmp_path)
    with pytest.raises(data.DataError) as raised:
        load(tmp_path, content, name="second.csv")
    assert str(raised.value) == message
    assert rows(tmp_path, "SELECT * FROM t") == [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}]
    assert registry(tmp_path) == before


@pytest.mark.parametrize("table, shown", [('a"b', 'a"b'), ("", ""), ("a\0b", "a\0b")])
def test_refused_table_names(tmp_path, table, shown):
    with pytest.raises(data.DataError) as raised:
        data.load_csv_to_sqlite(tmp_path / "missing.csv", tmp_path / "d.db", table)
    assert str(raised.value) == (
        f"invalid SQL identifier `{shown}`: table names may not be empty or contain NUL / double-quote characters"
    )


def test_csv_that_cannot_be_read(tmp_path):
    db = tmp_path / "d.db"
    with pytest.raises(data.DataError, match=r"^csv error: No such file or directory \(os error 2\)$"):
        data.load_csv_to_sqlite(tmp_path / "missing.csv", db, "t")
    # The store was opened before the CSV was touched.
    assert data.query(db, "SELECT name FROM sqlite_master WHERE type = 'table'") == [{"name": "__datasets"}]
    with pytest.raises(data.DataError, match=r"^csv error: Is a directory \(os error 21\)$"):
        data.load_csv_to_sqlite(tmp_path, db, "t")
    with pytest.raises(data.DataError, match="^csv error: file name contained an unexpected NUL byte$"):
        data.load_csv_to_sqlite("a\0b.csv", db, "t")


def test_source_is_the_path_text_as_given(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "rel.csv").write_text("a\n1\n")
    report = data.load_csv_to_sqlite("rel.csv", pathlib.Path("d.db"), "t")
    assert report.source == "rel.csv"
    odd = os.fsdecode(b"odd-\xff.csv")
    (tmp_path / odd).write_text("a\n1\n")
    assert data.load_csv_to_sqlite(odd, "d.db", "u").source == "odd-\ufffd.csv"
    assert [r["source"] for r in registry(tmp_path)] == ["rel.csv", "odd-\ufffd.csv"]


def test_registry_time_is_now(tmp_path):
    before = int(time.time())
    load(tmp_path, "a\n1\n")
    [row] = registry(tmp_path)
    assert before <= row["ingested_at"] <= int(time.time())
