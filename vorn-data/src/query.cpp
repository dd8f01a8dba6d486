/*
 * Runs one SQL statement on an open connection and hands its column names and rows to a
 * QueryVisitor as the statement steps. run_query drives the statement. RowView reads the cells of
 * the current row on demand. Collector is the visitor that query uses to copy every cell into a
 * QueryResult. The NUL check comes before prepare. A statement without result columns is finished
 * before any parameter check, so only row-returning statements are refused for having
 * placeholders.
 */
#include "vorn-data/src/query.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "vorn-data/src/base64.hpp"

namespace vorn::data {

// Reads the storage class again on each call, so the view always follows the row the statement
// currently sits on. The default CellView is null, and the FLOAT case leaves it that way for a
// value that is not finite.
CellView RowView::cell(int index) const {
  CellView cell;
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      cell.kind = CellView::Kind::integer;
      cell.integer = sqlite3_column_int64(stmt_, index);
      break;
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(stmt_, index);
      if (std::isfinite(value)) {
        cell.kind = CellView::Kind::real;
        cell.real = value;
      }
      break;
    }
    case SQLITE_TEXT:
      cell.kind = CellView::Kind::text;
      cell.bytes = column_bytes(stmt_, index);
      break;
    case SQLITE_BLOB:
      cell.kind = CellView::Kind::blob;
      cell.bytes = column_bytes(stmt_, index);
      break;
    default: break;
  }
  return cell;
}

// Errors come only from a rejected text, a failing prepare, step or reset, or a parameterised
// row-returning statement. A stop by the visitor or by the cap is reported in QueryOutcome, and
// the rows seen so far have already been delivered.
DataResult<QueryOutcome> run_query(sqlite3* db, std::string_view sql, std::uint64_t row_cap, QueryVisitor& visitor) {
  // SQLite reads a statement only up to a NUL byte: "DELETE FROM t\0 WHERE ..."
  // would run as "DELETE FROM t" and empty the table, so such a text is refused.
  if (const std::size_t nul = sql.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(DataError::sqlite(fmt::format("nul byte found in provided data at position: {}", nul)));
  }
  auto prepared = prepare(db, sql);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // A text without any statement: executing nothing is a misuse of SQLite.
  if (!*prepared) return std::unexpected(sqlite_code_failure(SQLITE_MISUSE));
  sqlite3_stmt* stmt = prepared->get();

  const int column_count = sqlite3_column_count(stmt);
  if (column_count == 0) {
    // Statements without result columns run once; an unbound parameter is NULL.
    const int code = sqlite3_step(stmt);
    if (code != SQLITE_DONE && code != SQLITE_ROW) return std::unexpected(sqlite_failure(db, code));
    // A failing reset makes the whole call fail, even after a successful step.
    const int reset = sqlite3_reset(stmt);
    if (reset != SQLITE_OK) return std::unexpected(sqlite_failure(db, reset));
    return QueryOutcome{};
  }
  // No values are ever bound here, so any placeholder in a row-returning statement is refused, and
  // the message always reports 0 passed.
  const int parameters = sqlite3_bind_parameter_count(stmt);
  if (parameters > 0) {
    return std::unexpected(
        DataError::sqlite(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", 0, parameters)));
  }

  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(column_count));
  for (int i = 0; i < column_count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    names.push_back(text::decode_lossy(name == nullptr ? "" : name));
  }
  QueryOutcome outcome;
  // If the visitor refuses the names, no row is stepped and truncated stays false.
  if (!visitor.columns(names)) {
    outcome.stopped = true;
    return outcome;
  }

  // One RowView serves every row because it holds only the statement and the count.
  const RowView row(stmt, column_count);
  std::uint64_t collected = 0;
  while (true) {
    const int code = sqlite3_step(stmt);
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_ROW) return std::unexpected(sqlite_failure(db, code));
    // The cap is checked only after a further row has been stepped, so truncated means a row past
    // the cap really exists. With row_cap 2 and three rows, rows one and two are visited and the
    // third step sets truncated. With row_cap 0, any first row sets truncated and nothing is
    // visited.
    if (collected >= row_cap) {
      outcome.truncated = true;
      break;
    }
    if (!visitor.row(row)) {
      outcome.stopped = true;
      break;
    }
    // Counts only the rows the visitor accepted.
    ++collected;
  }
  return outcome;
}

// Only blob is tested for; every other kind goes through the lossy text decoding of its bytes.
std::string cell_string(const CellView& cell) {
  if (cell.kind == CellView::Kind::blob) return base64_encode(cell.bytes);
  return text::decode_lossy(cell.bytes);
}

namespace {

// Copies the columns and every cell into a QueryResult it does not own. Both callbacks return
// true, so it never stops a query early.
class Collector final : public QueryVisitor {
 public:
  explicit Collector(QueryResult& result) : result_(result) {}
  bool columns(std::span<const std::string> names) override {
    result_.columns.assign(names.begin(), names.end());
    return true;
  }
  bool row(const RowView& row) override {
    std::vector<Cell> cells;
    cells.reserve(static_cast<std::size_t>(row.size()));
    for (int i = 0; i < row.size(); ++i) {
      const CellView cell = row.cell(i);
      switch (cell.kind) {
        case CellView::Kind::null: cells.emplace_back(std::monostate{}); break;
        case CellView::Kind::integer: cells.emplace_back(cell.integer); break;
        case CellView::Kind::real: cells.emplace_back(cell.real); break;
        // Text and blob both become strings, so a collected cell no longer tells them apart.
        case CellView::Kind::text:
        case CellView::Kind::blob: cells.emplace_back(cell_string(cell)); break;
      }
    }
    result_.rows.push_back(std::move(cells));
    return true;
  }

 private:
  QueryResult& result_;
};

}  // namespace

// Only truncated is copied from the outcome, because Collector never stops the query. On failure,
// the partly filled result is dropped.
DataResult<QueryResult> query(sqlite3* db, std::string_view sql, std::uint64_t row_cap) {
  QueryResult result;
  Collector collector(result);
  auto outcome = run_query(db, sql, row_cap, collector);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  result.truncated = outcome->truncated;
  return result;
}

}  // namespace vorn::data
