import inspect

import pytest

import vorn_agent._vorn_agent as top
from vorn_agent._vorn_agent import data


@pytest.fixture
def report(tmp_path):
    csv = tmp_path / "in.csv"
    csv.write_text("a,it's\n1,x\n2,\n3,y\n")
    return data.load_csv_to_sqlite(csv, tmp_path / "d.db", "t")


def test_members_in_order():
    assert data.__all__ == ["IngestReport", "ColumnInfo", "load_csv_to_sqlite", "query", "summarize", "DataError"]
    assert data.__name__ == "data"
    assert top.__all__.index("data") == 3


def test_text_signatures():
    assert str(inspect.signature(data.load_csv_to_sqlite)) == "(csv_path, db_path, table)"
    assert str(inspect.signature(data.query)) == "(db_path, sql, row_cap=None)"
    assert str(inspect.signature(data.summarize)) == "(db_path, table)"
    assert data.query.__text_signature__ == "(db_path, sql, row_cap=None)"
    assert "DEFAULT_ROW_CAP" in data.query.__doc__


def test_report_and_column_info(report, tmp_path):
    assert repr(report) == "IngestReport(table='t', row_count=3, columns=2)"
    assert (report.table, report.row_count, report.source) == ("t", 3, str(tmp_path / "in.csv"))
    a, quoted = report.columns
    assert repr(a) == "ColumnInfo(name='a', dtype='integer', null_count=0)"
    # Names stand in the representation as they are.
    assert repr(quoted) == "ColumnInfo(name='it's', dtype='text', null_count=1)"
    assert report.columns is not report.columns
    assert [repr(c) for c in report.columns] == [repr(c) for c in report.columns]
    assert report.columns[0] is not report.columns[0]


def test_classes_are_sealed(report):
    for cls in (data.IngestReport, data.ColumnInfo):
        assert cls.__module__ == "vorn_agent._vorn_agent.data"
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert data.IngestReport.__doc__ and data.ColumnInfo.__doc__
    assert data.IngestReport.table.__doc__ == "The table the CSV was loaded into (dropped + recreated)."
    assert data.ColumnInfo.null_count.__doc__ == "How many cells in this column were empty (stored as `NULL`)."
    with pytest.raises(AttributeError):
        report.table = "u"
    with pytest.raises(AttributeError):
        report.columns[0].dtype = "text"
    with pytest.raises(AttributeError):
        report.extra = 1
    # No comparison or hashing of their own: identity applies.
    assert data.IngestReport.__eq__ is object.__eq__ and data.ColumnInfo.__hash__ is object.__hash__


def test_data_error_type(tmp_path):
    assert data.DataError.__name__ == "PyDataError"
    assert data.DataError.__module__ == "_vorn_agent"
    assert data.DataError.__bases__ == (Exception,)
    assert data.DataError.__doc__ is None
    with pytest.raises(data.DataError) as raised:
        data.summarize(tmp_path / "d.db", "missing")
    assert type(raised.value) is data.DataError
    assert isinstance(raised.value, Exception)


def test_open_failures_are_data_errors(tmp_path):
    (tmp_path / "file").write_text("x")
    with pytest.raises(data.DataError, match=r"^io error: Not a directory \(os error 20\)$"):
        data.query(tmp_path / "file" / "x.db", "SELECT 1")
    with pytest.raises(data.DataError, match="^sqlite error: nul byte found in provided data at position: 1$"):
        data.query("a\0.db", "SELECT 1")
    with pytest.raises(data.DataError, match="^sqlite error: unable to open database file: "):
        data.query(tmp_path, "SELECT 1")


def test_memory_database_keeps_nothing():
    assert data.query(":memory:", "CREATE TABLE t (x)") == []
    assert data.query(":memory:", "SELECT name FROM sqlite_master WHERE type = 'table'") == [{"name": "__datasets"}]
