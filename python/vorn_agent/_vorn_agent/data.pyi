"""CSV files loaded into SQLite with inferred column types, queried and summarised.

A database that cannot be opened, a failing statement or a bad CSV raises `DataError`.
"""

from typing import Literal, NotRequired, TypedDict, final, type_check_only

from _typeshed import StrPath

__all__ = ["IngestReport", "ColumnInfo", "load_csv_to_sqlite", "query", "summarize", "DataError"]

@final
class IngestReport:
    """What `load_csv_to_sqlite` did: the table it (re)created plus the inferred per-column schema."""

    @property
    def table(self) -> str:
        """The table the CSV was loaded into (dropped + recreated)."""
    @property
    def row_count(self) -> int:
        """Number of data rows inserted (header excluded)."""
    @property
    def columns(self) -> list[ColumnInfo]:
        """One `ColumnInfo` per CSV column, in header order (new objects on every read)."""
    @property
    def source(self) -> str:
        """The recorded source path."""

@final
class ColumnInfo:
    """One column's inferred schema, exposed inside an `IngestReport`."""

    @property
    def name(self) -> str:
        """The literal column name (verbatim from the CSV header)."""
    @property
    def dtype(self) -> Literal["integer", "real", "text"]:
        """The inferred SQLite dtype, lower-case."""
    @property
    def null_count(self) -> int:
        """How many cells in this column were empty (stored as `NULL`)."""

@type_check_only
class NumericSummary(TypedDict):
    """Descriptive statistics of a numeric column's non-NULL values."""

    count: int
    """How many values are not NULL."""
    mean: float
    """Their arithmetic mean."""
    std: float
    """Their sample standard deviation."""
    min: float
    """The smallest value."""
    q25: float
    """The first quartile (linear interpolation)."""
    q50: float
    """The median."""
    q75: float
    """The third quartile."""
    max: float
    """The largest value."""

@type_check_only
class ColumnSummary(TypedDict):
    """One column of a table summary; `describe` only for integer and real columns."""

    name: str
    """The column's name."""
    dtype: Literal["integer", "real", "text"]
    """The dtype read from the column's declared type."""
    null_count: int
    """How many cells are NULL."""
    distinct_count: int
    """How many distinct values the other cells hold."""
    describe: NotRequired[NumericSummary]
    """Statistics of the values, for integer and real columns only."""

@type_check_only
class TableSummary(TypedDict):
    """The result of `summarize`."""

    table: str
    """The table summarised."""
    row_count: int
    """How many rows it holds."""
    columns: list[ColumnSummary]
    """One entry per column, in declaration order."""

def load_csv_to_sqlite(csv_path: StrPath, db_path: StrPath, table: str) -> IngestReport:
    """Load the CSV file into `table` of the SQLite database at `db_path`, dropping and recreating the table."""

def query(db_path: StrPath, sql: str, row_cap: int | None = None) -> list[dict[str, int | float | str | None]]:
    """Run `sql` and return up to `row_cap` rows (default 100,000) as dicts keyed by column name.

    Cells are None (NULL), int, float or str (TEXT, and a BLOB as its Base64 text).
    Rows past the cap are dropped without a word.
    """

def summarize(db_path: StrPath, table: str) -> TableSummary:
    """Compute the schema and per-column statistics of `table`."""

class DataError(Exception):
    """Raised when the database cannot be opened, a statement fails or the CSV cannot be read."""
