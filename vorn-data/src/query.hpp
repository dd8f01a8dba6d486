#pragma once
// Ad-hoc SQL with a row cap. Only the first statement of the text runs; a
// statement without result columns is executed once, one with result columns
// is stepped until it ends or the cap is reached. A text holding a NUL byte is
// refused, since SQLite would run only the part before it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorn-data/src/error.hpp"
#include "vorn-data/src/store/connection.hpp"

namespace vorn::data {

inline constexpr std::uint64_t DEFAULT_ROW_CAP = 100000;

// One value of a result row, as SQLite's storage class gives it. A REAL that
// is not finite reads as null (SQLite stores no NaN, so that is infinity).
// Text and blob bytes are valid until the statement steps again.
struct CellView {
  enum class Kind { null, integer, real, text, blob };
  Kind kind = Kind::null;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string_view bytes;
};

// The current row of a running query.
class RowView {
 public:
  RowView(sqlite3_stmt* stmt, int count) : stmt_(stmt), count_(count) {}
  int size() const { return count_; }
  CellView cell(int index) const;

 private:
  sqlite3_stmt* stmt_;
  int count_;
};

// Receives the result of a query as it runs. Either call may return false to
// stop the query at once (for a failure of the receiver's own).
class QueryVisitor {
 public:
  virtual ~QueryVisitor() = default;
  // The result column names, in statement order (invalid UTF-8 replaced by
  // U+FFFD), once before the first row; not called for a statement without
  // result columns.
  virtual bool columns(std::span<const std::string> names) = 0;
  virtual bool row(const RowView& row) = 0;
};

struct QueryOutcome {
  bool truncated = false;  // the cap stopped the query while a further row existed
  bool stopped = false;    // the visitor stopped the query
};

DataResult<QueryOutcome> run_query(sqlite3* db, std::string_view sql, std::uint64_t row_cap, QueryVisitor& visitor);

// A collected cell: null, an integer, a finite double, or a string (text with
// invalid UTF-8 replaced by U+FFFD, a blob as its Base64 text).
using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
  bool truncated = false;
};

// The string of a text or blob cell.
std::string cell_string(const CellView& cell);

// Runs the query and collects at most `row_cap` rows.
DataResult<QueryResult> query(sqlite3* db, std::string_view sql, std::uint64_t row_cap);

}  // namespace vorn::data
