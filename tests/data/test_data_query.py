import pytest

from vorn_agent._vorn_agent import data


@pytest.fixture
def db(tmp_path):
    path = tmp_path / "q.db"
    data.query(path, "CREATE TABLE t (n INTEGER, s TEXT)")
    data.query(path, "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')")
    return path


def test_rows_become_dicts_keyed_by_column_name(db):
    assert data.query(db, "SELECT * FROM t ORDER BY n") == [
        {"n": 1, "s": "a"}, {"n": 2, "s": "b"}, {"n": 3, "s": "c"}
    ]
    # A repeated name keeps its first position and the later value.
    assert data.query(db, "SELECT 1 AS a, 2 AS b, 3 AS a") == [{"a": 3, "b": 2}]
    assert list(data.query(db, "SELECT 1 AS a, 2 AS b, 3 AS a")[0]) == ["a", "b"]
    assert data.query(db, "SELECT 1 AS a, 2 AS a") == [{"a": 2}]


@pytest.mark.parametrize("cap, count", [(None, 3), (0, 0), (2, 2), (3, 3), (4, 3)])
def test_row_cap(db, cap, count):
    assert len(data.query(db, "SELECT n FROM t", cap)) == count


def test_row_cap_defaults_to_one_hundred_thousand(tmp_path):
    path = tmp_path / "big.db"
    data.query(path, "CREATE TABLE big AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                     "WHERE x < 100001) SELECT x FROM c")
    got = data.query(path, "SELECT x FROM big ORDER BY x")
    assert len(got) == 100000
    assert got[-1] == {"x": 100000}
    assert len(data.query(path, "SELECT x FROM big", row_cap=100001)) == 100001


CELLS = [
    ("NULL", None),
    ("9223372036854775807", 9223372036854775807),
    ("1.0", 1.0),
    ("1e999", None),
    ("1 = 1", 1),
    ("x'00ff'", "AP8="),
    ("x''", ""),
    ("CAST(x'ff41' AS TEXT)", "\ufffdA"),
    ("'日本'", "日本"),
]


@pytest.mark.parametrize("expression, value", CELLS)
def test_cell_mapping(db, expression, value):
    [row] = data.query(db, f"SELECT {expression} AS v")
    assert row["v"] == value
    assert type(row["v"]) is type(value)


def test_only_the_first_statement_runs(db):
    assert data.query(db, "SELECT 1; DROP TABLE t") == [{"1": 1}]
    assert len(data.query(db, "SELECT * FROM t")) == 3


def test_statements_without_result_columns_run_and_return_nothing(db):
    assert data.query(db, "CREATE TABLE u (x)") == []
    assert data.query(db, "SELECT name FROM sqlite_master WHERE name = 'u'") == [{"name": "u"}]
    assert data.query(db, "DELETE FROM t WHERE n = ?1") == []  # the parameter stays NULL
    assert len(data.query(db, "SELECT * FROM t")) == 3
    assert data.query(db, "DELETE FROM t") == []
    assert data.query(db, "SELECT * FROM t") == []


FAILURES = [
    ("SELEC 1", 'sqlite error: near "SELEC": syntax error in SELEC 1 at offset 0'),
    ("SELECT ?1 FROM t", "sqlite error: Wrong number of parameters passed to query. Got 0, needed 1"),
    ("", "sqlite error: bad parameter or other API misuse"),
    ("   ", "sqlite error: bad parameter or other API misuse"),
    # Running the caller's SQL is the job; loading native extensions is not.
    ("SELECT load_extension('/lib/x86_64-linux-gnu/libc.so.6')", "sqlite error: not authorized"),
    # SQLite would stop reading at the NUL and delete every row.
    ("DELETE FROM t\0 WHERE n = 1", "sqlite error: nul byte found in provided data at position: 13"),
]


@pytest.mark.parametrize("sql, message", FAILURES)
def test_failures_raise_data_error(db, sql, message):
    with pytest.raises(data.DataError) as raised:
        data.query(db, sql)
    assert str(raised.value) == message
    assert raised.value.args == (message,)
    assert len(data.query(db, "SELECT * FROM t")) == 3


def test_a_new_path_gets_a_database_with_the_registry(tmp_path):
    path = tmp_path / "new" / "dir" / "fresh.db"
    assert data.query(path, "SELECT name FROM sqlite_master WHERE type = 'table'") == [{"name": "__datasets"}]
    assert path.is_file()


def test_argument_errors(db):
    with pytest.raises(OverflowError):
        data.query(db, "SELECT 1", row_cap=-1)
    with pytest.raises(TypeError, match="sql"):
        data.query(db, 5)
    with pytest.raises(TypeError, match="row_cap"):
        data.query(db, "SELECT 1", row_cap=1.5)
    with pytest.raises(TypeError, match="db_path"):
        data.query(b"/tmp/x.db", "SELECT 1")
    with pytest.raises(TypeError, match="db_path"):
        data.query(None, "SELECT 1")
    with pytest.raises(TypeError):
        data.query(db)
    assert data.query(sql="SELECT 2 AS x", db_path=str(db), row_cap=None) == [{"x": 2}]
