#include "vorn-data/src/summary.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-data/src/ingest.hpp"

namespace vorn::data {
namespace {

// Runs a statement that yields one integer (a count) in its first row.
DataResult<std::uint64_t> count_of(sqlite3* db, std::string_view sql) {
  // Reads only the first column of the first row, and the value must be INTEGER.
  auto statement = prepare(db, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  const int code = sqlite3_step(statement->get());
  if (code == SQLITE_DONE) return std::unexpected(DataError::sqlite("Query returned no rows"));
  if (code != SQLITE_ROW) return std::unexpected(sqlite_failure(db, code));
  auto value = column_int64(statement->get(), 0);
  if (!value) return std::unexpected(std::move(value.error()));
  return static_cast<std::uint64_t>(*value);
}

struct DeclaredColumn {
  std::string name;
  std::string declared_type;
};

DataResult<std::vector<DeclaredColumn>> table_columns(sqlite3* db, const std::string& quoted) {
  // quoted is already an escaped identifier and is pasted in as is. Columns 1 and 2 of each
  // table_info row are the name and the declared type.
  auto statement = prepare(db, fmt::format("PRAGMA table_info({})", quoted));
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<DeclaredColumn> columns;
  // An empty statement cannot come from this text, but it would have no rows.
  if (!*statement) return columns;
  while (true) {
    const int code = sqlite3_step(statement->get());
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_ROW) return std::unexpected(sqlite_failure(db, code));
    auto name = column_text(statement->get(), 1);
    if (!name) return std::unexpected(std::move(name.error()));
    auto declared = column_text(statement->get(), 2);
    if (!declared) return std::unexpected(std::move(declared.error()));
    columns.push_back({std::move(*name), std::move(*declared)});
  }
  return columns;
}

DataResult<bool> table_exists(sqlite3* db, std::string_view table) {
  // The name is bound rather than quoted. Both tables and views count.
  auto statement = prepare(db, "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table','view') AND name = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  sqlite3_stmt* stmt = statement->get();
  if (const int bound = sqlite3_bind_text64(stmt, 1, table.data(), table.size(), SQLITE_STATIC, SQLITE_UTF8);
      bound != SQLITE_OK) {
    return std::unexpected(sqlite_failure(db, bound));
  }
  const int code = sqlite3_step(stmt);
  // COUNT(*) always yields a row, so any code but ROW is an error, DONE included.
  if (code != SQLITE_ROW) return std::unexpected(sqlite_failure(db, code));
  auto count = column_int64(stmt, 0);
  if (!count) return std::unexpected(std::move(count.error()));
  return *count > 0;
}

// Every non-NULL value of a numeric column as doubles, in SQLite's order.
DataResult<std::vector<double>> sorted_values(sqlite3* db, const std::string& quoted_table,
                                              const std::string& quoted_column) {
  // {0} is the table and {1} the column, used three times. The ascending order lets
  // describe_numeric read min, max and quartiles by position.
  auto statement = prepare(db, fmt::format("SELECT {1} FROM {0} WHERE {1} IS NOT NULL ORDER BY {1}", quoted_table,
                                           quoted_column));
  if (!statement) return std::unexpected(std::move(statement.error()));
  sqlite3_stmt* stmt = statement->get();
  std::vector<double> values;
  while (true) {
    const int code = sqlite3_step(stmt);
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_ROW) return std::unexpected(sqlite_failure(db, code));
    // A TEXT or BLOB value in a column with a numeric dtype fails the whole summary instead of
    // being skipped.
    switch (sqlite3_column_type(stmt, 0)) {
      case SQLITE_INTEGER: values.push_back(static_cast<double>(sqlite3_column_int64(stmt, 0))); break;
      case SQLITE_FLOAT: values.push_back(sqlite3_column_double(stmt, 0)); break;
      default: return std::unexpected(invalid_column_type(stmt, 0));
    }
  }
  return values;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Matches prefixes of the trimmed, uppercased type. "integer" gives integer, " real " gives real,
// and "FLOAT8" and "DOUBLE PRECISION" give real. "BIGINT", "NUMERIC" and "DECIMAL" give text.
Dtype dtype_from_declared_type(std::string_view declared) {
  const std::string upper = text::ascii_uppercase(text::trim(declared));
  // A type shorter than three characters, an empty one included, is text.
  if (upper.size() < 3) return Dtype::text;
  if (starts_with(upper, "INT")) return Dtype::integer;
  if (starts_with(upper, "REA")) return Dtype::real;
  // A three-letter type other than INT or REA, such as "FLO", is text, because the FLOA and DOUB
  // prefixes need four letters.
  if (upper.size() == 3) return Dtype::text;
  if (starts_with(upper, "FLOA") || starts_with(upper, "DOUB")) return Dtype::real;
  return Dtype::text;
}

// Expects v sorted ascending, as sorted_values returns it. An empty span returns the default
// summary, and a single value skips the standard deviation.
NumericSummary describe_numeric(std::span<const double> v) {
  NumericSummary summary;
  const std::size_t n = v.size();
  if (n == 0) return summary;
  summary.count = n;
  double sum = 0.0;
  for (double value : v) sum += value;
  summary.mean = sum / static_cast<double>(n);
  if (n == 1) {
    summary.min = summary.q25 = summary.q50 = summary.q75 = summary.max = v[0];
    return summary;
  }
  double squares = 0.0;
  for (double value : v) squares += (value - summary.mean) * (value - summary.mean);
  // Sample deviation, divided by n - 1. For 1, 2, 3 the mean is 2, the squares sum to 2, and std =
  // sqrt(1) = 1.
  summary.std = std::sqrt(squares / static_cast<double>(n - 1));
  summary.min = v[0];
  summary.max = v[n - 1];
  auto quantile = [&](double p) {
    // Interpolates between neighbours. For 10, 20, 30, 40 and p = 0.25, pos = 0.75 and i = 0,
    // giving 17.5. For p = 0.5, pos = 1.5 gives 25.
    const double pos = static_cast<double>(n - 1) * p;
    const auto i = static_cast<std::size_t>(std::floor(pos));
    if (i + 1 < n) return v[i] + (pos - static_cast<double>(i)) * (v[i + 1] - v[i]);
    return v[n - 1];
  };
  summary.q25 = quantile(0.25);
  summary.q50 = quantile(0.5);
  summary.q75 = quantile(0.75);
  return summary;
}

DataResult<TableSummary> summarize_table(sqlite3* db, std::string_view table) {
  // Quoted once and reused in every statement text.
  const std::string quoted_table = quote_identifier(table);
  auto declared = table_columns(db, quoted_table);
  if (!declared) return std::unexpected(std::move(declared.error()));
  if (declared->empty()) {
    // table_info says nothing for a missing table and for one without
    // columns alike; only the first is an error.
    auto exists = table_exists(db, table);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(DataError::no_such_table(table));
  }

  TableSummary summary{std::string(table), 0, {}};
  auto rows = count_of(db, fmt::format("SELECT COUNT(*) FROM {}", quoted_table));
  if (!rows) return std::unexpected(std::move(rows.error()));
  summary.row_count = *rows;

  summary.columns.reserve(declared->size());
  for (DeclaredColumn& column : *declared) {
    const std::string quoted_column = quote_identifier(column.name);
    const Dtype dtype = dtype_from_declared_type(column.declared_type);
    // COUNT(column) counts non-NULL values, and COUNT(DISTINCT ...) also ignores NULLs.
    auto non_null = count_of(db, fmt::format("SELECT COUNT({}) FROM {}", quoted_column, quoted_table));
    if (!non_null) return std::unexpected(std::move(non_null.error()));
    auto distinct = count_of(db, fmt::format("SELECT COUNT(DISTINCT {}) FROM {}", quoted_column, quoted_table));
    if (!distinct) return std::unexpected(std::move(distinct.error()));
    std::optional<NumericSummary> describe;
    // Integer and real dtypes both get numeric statistics. A column holding only NULLs gets an
    // empty list and the default summary, which is still stored.
    if (dtype != Dtype::text) {
      auto values = sorted_values(db, quoted_table, quoted_column);
      if (!values) return std::unexpected(std::move(values.error()));
      describe = describe_numeric(*values);
    }
    // Each count is its own statement; a writer between them must not make the difference wrap.
    const std::uint64_t nulls = summary.row_count > *non_null ? summary.row_count - *non_null : 0;
    // For example, 10 rows with 7 non-null values give 3 nulls. describe stays empty for text
    // columns.
    summary.columns.push_back({std::move(column.name), dtype, nulls, *distinct, describe});
  }
  return summary;
}

}  // namespace vorn::data
