// The `data` submodule: CSV ingest, queries and summaries of an SQLite file,
// each call opening its own store and closing it before it returns.

#include "vorn-data/src/python_module.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/python/binding.hpp"
#include "platform/python/path.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-data/src/store/sqlite.hpp"

namespace vorn::py_modules {
namespace {

using py::Ref;
using py::Result;

// Paths are str or os.PathLike giving a str; bytes paths are refused.
using FsPath = py::FsTextPath;

// Store failures are raised as DataError with their display text as the one argument.
struct PyDataError {
  // Tag type for raising store failures; add_data_submodule registers the exception in the
  // submodule under the name DataError, and raise_as turns a DataError into it.
  static constexpr const char* name = "_vorn_agent.PyDataError";
};

// Opens the backend from the path's raw bytes; an open failure is raised here as PyDataError, so
// each caller only forwards the error.
Result<data::SqliteBackend> open_store(const FsPath& db_path) {
  auto store = data::SqliteBackend::open(db_path.bytes);
  if (!store) return py::raise_as<PyDataError>(store.error());
  return std::move(*store);
}

// ----- IngestReport and ColumnInfo -----

std::string column_dtype(const data::ColumnInfo& column) { return std::string(data::dtype_word(column.dtype)); }
// Example: a column named age of integer type with two empty cells gives ColumnInfo(name='age',
// dtype='integer', null_count=2); the name is inserted as it stands, between single quotes.
std::string column_repr(const data::ColumnInfo& column) {
  return fmt::format("ColumnInfo(name='{}', dtype='{}', null_count={})", column.name, data::dtype_word(column.dtype),
                     column.null_count);
}

// Exposes name and null_count straight from the struct fields, while dtype goes through
// column_dtype so Python sees the lower-case word rather than the enum.
struct ColumnInfoClass {
  using Native = data::ColumnInfo;
  static constexpr const char* name = "vorn_agent._vorn_agent.data.ColumnInfo";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<ColumnInfoClass>& c) {
    c.doc("One column's inferred schema, exposed inside an `IngestReport`.");
    c.member<&data::ColumnInfo::name>("name", "The literal column name (verbatim from the CSV header).");
    c.getter<&column_dtype>("dtype", "The inferred SQLite dtype, lower-case: \"integer\", \"real\" or \"text\".");
    c.member<&data::ColumnInfo::null_count>("null_count",
                                            "How many cells in this column were empty (stored as `NULL`).");
    c.repr<&column_repr>();
  }
};

// Shows the number of columns rather than the columns themselves and leaves out source; a table t
// with 3 rows and 2 columns gives IngestReport(table='t', row_count=3, columns=2).
std::string report_repr(const data::IngestReport& report) {
  return fmt::format("IngestReport(table='{}', row_count={}, columns={})", report.table, report.row_count,
                     report.columns.size());
}

struct IngestReportClass {
  using Native = data::IngestReport;
  static constexpr const char* name = "vorn_agent._vorn_agent.data.IngestReport";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<IngestReportClass>& c) {
    c.doc(
        "What `load_csv_to_sqlite` did: the table it (re)created plus the inferred per-column schema.\n\n"
        "Frozen: ingest reports are immutable facts.");
    c.member<&data::IngestReport::table>("table", "The table the CSV was loaded into (dropped + recreated).");
    c.member<&data::IngestReport::row_count>("row_count", "Number of data rows inserted (header excluded).");
    c.member<&data::IngestReport::columns, ColumnInfoClass>("columns",
                                                           "One `ColumnInfo` per CSV column, in header order.");
    c.member<&data::IngestReport::source>("source", "The recorded source path, if any.");
    c.repr<&report_repr>();
  }
};

// ----- load_csv_to_sqlite -----

Result<py::New<IngestReportClass>> load_csv_to_sqlite(FsPath csv_path, FsPath db_path, std::string_view table) {
  // The store is opened first: a CSV that cannot be read still leaves the database behind.
  auto store = open_store(db_path);
  if (!store) return std::unexpected(std::move(store.error()));
  // The CSV path goes to the ingest as raw bytes; the table name is checked there, not here.
  auto report = store->ingest_csv(csv_path.bytes, table);
  if (!report) return py::raise_as<PyDataError>(report.error());
  return py::New<IngestReportClass>{std::move(*report)};
}

// ----- query -----

// Builds the list of row dicts while the statement runs, so no row is held
// twice. The column-name keys are made once and shared by every row.
class DictRows final : public data::QueryVisitor {
 public:
  // Converts every column name to a Python str once, in column order, so keys_[i] matches cell i
  // of every later row; a conversion failure stops the run.
  bool columns(std::span<const std::string> names) override {
    keys_.reserve(names.size());
    for (const std::string& name : names) {
      auto key = py::to_python(name);
      if (!key) return stop(std::move(key.error()));
      keys_.push_back(std::move(*key));
    }
    return true;
  }

  // Creates the result list on the first row only; when two columns share a name, the later cell
  // overwrites the earlier one under the single dict key.
  bool row(const data::RowView& row) override {
    if (!list_) {
      list_ = Ref::steal(PyList_New(0));
      if (!list_) return stop(py::Error::fetch());
    }
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return stop(py::Error::fetch());
    for (int i = 0; i < row.size(); ++i) {
      Ref value = cell_object(row.cell(i));
      // An empty Ref from cell_object means a Python error is pending, which stop captures just as
      // it does a failed insertion.
      if (!value || PyDict_SetItem(dict.get(), keys_[static_cast<std::size_t>(i)].get(), value.get()) < 0) {
        return stop(py::Error::fetch());
      }
    }
    if (PyList_Append(list_.get(), dict.get()) < 0) return stop(py::Error::fetch());
    return true;
  }

  std::optional<py::Error> take_error() { return std::move(error_); }

  // Creates the list here when no row arrived, so a query without rows yields an empty list
  // instead of an error.
  Result<Ref> take_list() {
    if (!list_) list_ = Ref::steal(PyList_New(0));
    if (!list_) return py::fail_fetched();
    return std::move(list_);
  }

 private:
  // Keeps the Python error for take_error and returns false, the visitor's signal to stop.
  bool stop(py::Error error) {
    error_.emplace(std::move(error));
    return false;
  }

  // Returns a new reference per cell kind; an empty Ref means a Python error is set.
  static Ref cell_object(const data::CellView& cell) {
    switch (cell.kind) {
      case data::CellView::Kind::null: return Ref::borrow(Py_None);
      case data::CellView::Kind::integer: return Ref::steal(PyLong_FromLongLong(cell.integer));
      case data::CellView::Kind::real: return Ref::steal(PyFloat_FromDouble(cell.real));
      case data::CellView::Kind::text: {
        Ref text = Ref::steal(
            PyUnicode_DecodeUTF8(cell.bytes.data(), static_cast<Py_ssize_t>(cell.bytes.size()), nullptr));
        if (text) return text;
        // Only a decoding failure gets the lossy fallback, where invalid UTF-8 becomes U+FFFD; any
        // other error, such as a failed allocation, stays set for the caller to fetch.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return Ref();
        PyErr_Clear();
        const std::string lossy = text::decode_lossy(cell.bytes);
        return Ref::steal(PyUnicode_FromStringAndSize(lossy.data(), static_cast<Py_ssize_t>(lossy.size())));
      }
      case data::CellView::Kind::blob: {
        const std::string encoded = data::cell_string(cell);
        return Ref::steal(PyUnicode_FromStringAndSize(encoded.data(), static_cast<Py_ssize_t>(encoded.size())));
      }
    }
    return Ref::borrow(Py_None);
  }

  std::vector<Ref> keys_;
  Ref list_;
  std::optional<py::Error> error_;
};

// An absent row_cap means DEFAULT_ROW_CAP; store failures are raised as PyDataError, and when the
// visitor stopped the run with a Python error of its own, that error is returned instead of the
// list.
Result<Ref> query(FsPath db_path, std::string_view sql, std::optional<std::uint64_t> row_cap) {
  auto store = open_store(db_path);
  if (!store) return std::unexpected(std::move(store.error()));
  DictRows rows;
  auto outcome = store->query_into(sql, row_cap.value_or(data::DEFAULT_ROW_CAP), rows);
  if (!outcome) return py::raise_as<PyDataError>(outcome.error());
  if (outcome->stopped) {
    if (auto error = rows.take_error()) return std::unexpected(std::move(*error));
  }
  return rows.take_list();
}

// ----- summarize -----

// A dict filled key by key in insertion order; the first failure sticks and
// is returned by finish().
class DictBuilder {
 public:
  // A failed allocation becomes the sticky first error, so later set calls do nothing and finish
  // reports it.
  DictBuilder() : dict_(Ref::steal(PyDict_New())) {
    if (!dict_) error_.emplace(py::Error::fetch());
  }

  // After the first failure every further set is ignored, keeping that failure;
  // PyDict_SetItemString adds its own reference, so the value's Ref still releases its one when
  // this returns.
  DictBuilder& set(const char* key, Result<Ref> value) {
    if (error_) return *this;
    if (!value) {
      error_.emplace(std::move(value.error()));
    } else if (PyDict_SetItemString(dict_.get(), key, value->get()) < 0) {
      error_.emplace(py::Error::fetch());
    }
    return *this;
  }
  // Converts a native value with py::to_python and defers to the Result overload; the constraint
  // keeps a Result<Ref> argument from recursing into this template.
  template <class T>
    requires(!std::same_as<T, Result<Ref>>)
  DictBuilder& set(const char* key, T value) {
    return set(key, py::to_python(std::move(value)));
  }

  Result<Ref> finish() {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(dict_);
  }

 private:
  Ref dict_;
  std::optional<py::Error> error_;
};

// Keys go in the fixed order count, mean, std, min, q25, q50, q75, max, which is the order Python
// sees when iterating.
Result<Ref> describe_dict(const data::NumericSummary& numbers) {
  DictBuilder dict;
  dict.set("count", numbers.count)
      .set("mean", numbers.mean)
      .set("std", numbers.std)
      .set("min", numbers.min)
      .set("q25", numbers.q25)
      .set("q50", numbers.q50)
      .set("q75", numbers.q75)
      .set("max", numbers.max);
  return dict.finish();
}

Result<Ref> column_dict(const data::ColumnSummary& column) {
  DictBuilder dict;
  dict.set("name", column.name)
      .set("dtype", std::string(data::dtype_word(column.dtype)))
      .set("null_count", column.null_count)
      .set("distinct_count", column.distinct_count);
  // The describe key is added only when the summary carries numeric statistics, so a text column's
  // dict has just its four keys.
  if (column.describe) dict.set("describe", describe_dict(*column.describe));
  return dict.finish();
}

Result<Ref> summarize(FsPath db_path, std::string_view table) {
  auto store = open_store(db_path);
  if (!store) return std::unexpected(std::move(store.error()));
  auto summary = store->summarize(table);
  if (!summary) return py::raise_as<PyDataError>(summary.error());

  // The list is sized up front and its slots are filled in order; on a failure midway it is
  // released with the remaining slots unset.
  Ref columns = Ref::steal(PyList_New(static_cast<Py_ssize_t>(summary->columns.size())));
  if (!columns) return py::fail_fetched();
  for (std::size_t i = 0; i < summary->columns.size(); ++i) {
    auto column = column_dict(summary->columns[i]);
    if (!column) return std::unexpected(std::move(column.error()));
    // PyList_SET_ITEM takes over the reference that release hands out, so no decref follows.
    PyList_SET_ITEM(columns.get(), static_cast<Py_ssize_t>(i), column->release());
  }
  DictBuilder dict;
  // The table name is echoed as the caller gave it; the columns list moves in as an already built
  // Ref.
  dict.set("table", std::string(table)).set("row_count", summary->row_count).set("columns", std::move(columns));
  return dict.finish();
}

}  // namespace

// Builds the submodule step by step, attaching it to top only at the end, so any earlier failure
// returns before top is touched.
py::Status add_data_submodule(PyObject* top) {
  auto module = py::new_submodule<PyDataError>("data");
  if (!module) return std::unexpected(std::move(module.error()));
  PyObject* data_module = module->get();
  if (auto added = py::add_classes<IngestReportClass, ColumnInfoClass>(*module); !added) return added;
  auto added = py::add_functions(*module, {
    py::function<&load_csv_to_sqlite>(
        "load_csv_to_sqlite", {"csv_path", "db_path", "table"},
        "Load the CSV file at `csv_path` into `table` of the on-disk SQLite database at `db_path`, dropping and "
        "recreating the table, and return the `IngestReport`.\n\n"
        "A thin wrapper over opening the store and its CSV ingest, where all dtype inference and identifier "
        "safety live."),
    py::function<&query>(
        "query", {"db_path", "sql", {"row_cap", "None"}},
        "Run `sql` against the database at `db_path` and return up to `row_cap` rows (default "
        "`DEFAULT_ROW_CAP`) as a list of dicts keyed by column name.\n\n"
        "Cells map NULL to None, INTEGER to int, REAL to float, TEXT and BLOB to str (a BLOB as its Base64 "
        "text). An integer never widens to a float, so a boolean expression's 0 or 1 arrives as an int. The "
        "`truncated` flag is not returned; use the MCP tool `sql_query` when truncation matters."),
    py::function<&summarize>(
        "summarize", {"db_path", "table"},
        "Compute the schema and per-column statistics of `table` as a dict:\n\n"
        "    {\"table\": str, \"row_count\": int, \"columns\": [{\"name\": str, \"dtype\": \"integer\" | "
        "\"real\" | \"text\", \"null_count\": int, \"distinct_count\": int, \"describe\": {\"count\": int, "
        "\"mean\", \"std\", \"min\", \"q25\", \"q50\", \"q75\", \"max\": float}}]}\n\n"
        "The nested \"describe\" dict is present for numeric columns only, never for a TEXT column. The "
        "statistics are computed by the store's summary and checked against the conventions of a common "
        "data-analysis library."),
  });
  if (!added) return added;
  added = py::add_exception<PyDataError>(data_module, "DataError");
  if (!added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
