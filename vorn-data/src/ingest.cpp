#include "vorn-data/src/ingest.hpp"

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "vorn-data/src/cell_text.hpp"
#include "vorn-data/src/csv_reader.hpp"
#include "vorn-data/src/store/sqlite.hpp"

namespace vorn::data {
namespace {

// SQL of one load, built from the quoted table and column names.
struct LoadStatements {
  std::string drop;
  std::string create;
  std::string insert;
};

LoadStatements load_statements(std::string_view table, const std::vector<ColumnInfo>& columns) {
  const std::string quoted = quote_identifier(table);
  std::string definitions;
  std::string names;
  std::string placeholders;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string_view separator = i == 0 ? "" : ", ";
    const std::string column = quote_identifier(columns[i].name);
    definitions += fmt::format("{}{} {}", separator, column, dtype_sql_type(columns[i].dtype));
    names += fmt::format("{}{}", separator, column);
    placeholders += fmt::format("{}?{}", separator, i + 1);
  }
  return {fmt::format("DROP TABLE IF EXISTS {}", quoted), fmt::format("CREATE TABLE {} ({})", quoted, definitions),
          fmt::format("INSERT INTO {} ({}) VALUES ({})", quoted, names, placeholders)};
}

// Binds and inserts every row with one prepared statement.
DataResult<void> insert_rows(sqlite3* db, const std::string& insert_sql, const CsvTable& csv,
                             const std::vector<ColumnInfo>& columns) {
  auto statement = prepare(db, insert_sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  sqlite3_stmt* stmt = statement->get();
  const std::size_t width = columns.size();
  const std::size_t rows = csv.row_count();
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t column = 0; column < width; ++column) {
      const std::string_view cell = csv.cell(row, column);
      const int parameter = static_cast<int>(column + 1);
      int code;
      if (cell.empty()) {
        code = sqlite3_bind_null(stmt, parameter);
      } else {
        switch (columns[column].dtype) {
          case Dtype::integer: code = sqlite3_bind_int64(stmt, parameter, *parse_integer_cell(cell)); break;
          case Dtype::real: code = sqlite3_bind_double(stmt, parameter, real_cell_value(cell)); break;
          default:
            // The cell lives in the CSV buffer for the whole load.
            code = sqlite3_bind_text64(stmt, parameter, cell.data(), cell.size(), SQLITE_STATIC, SQLITE_UTF8);
            break;
        }
      }
      if (code != SQLITE_OK) return std::unexpected(sqlite_failure(db, code));
    }
    const int stepped = sqlite3_step(stmt);
    if (stepped != SQLITE_DONE) return std::unexpected(sqlite_failure(db, stepped));
    const int reset = sqlite3_reset(stmt);
    if (reset != SQLITE_OK) return std::unexpected(sqlite_failure(db, reset));
  }
  return {};
}

// The writes of one load, run inside its transaction.
DataResult<void> replace_table(sqlite3* db, const LoadStatements& sql, const CsvTable& csv,
                               const std::vector<ColumnInfo>& columns, std::string_view table,
                               std::string_view source) {
  if (auto dropped = execute(db, sql.drop); !dropped) return dropped;
  if (auto created = execute(db, sql.create); !created) return created;
  if (auto inserted = insert_rows(db, sql.insert, csv, columns); !inserted) return inserted;
  if (auto recorded = record_dataset(db, table, source, csv.row_count()); !recorded) return recorded;
  return execute(db, "COMMIT");
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('"');
  for (char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::vector<ColumnInfo> infer_columns(const CsvTable& csv) {
  const std::size_t width = csv.width();
  std::vector<ColumnInfo> columns;
  columns.reserve(width);
  for (std::size_t column = 0; column < width; ++column) {
    columns.push_back({std::string(csv.header(column)), Dtype::integer, 0});
  }
  std::vector<bool> integer(width, true);
  std::vector<bool> real(width, true);
  const std::size_t rows = csv.row_count();
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t column = 0; column < width; ++column) {
      const std::string_view cell = csv.cell(row, column);
      if (cell.empty()) {
        ++columns[column].null_count;
        continue;
      }
      // Every 64-bit integer text is also a floating-point text, so the
      // second test only runs once the first has failed.
      if (integer[column]) {
        if (parse_integer_cell(cell)) continue;
        integer[column] = false;
      }
      if (real[column] && !is_real_cell(cell)) real[column] = false;
    }
  }
  for (std::size_t column = 0; column < width; ++column) {
    columns[column].dtype = integer[column] ? Dtype::integer : real[column] ? Dtype::real : Dtype::text;
  }
  return columns;
}

DataResult<IngestReport> ingest_csv(sqlite3* db, std::string_view csv_path, std::string_view table) {
  if (table.empty() || table.find('"') != std::string_view::npos || table.find('\0') != std::string_view::npos) {
    return std::unexpected(DataError::invalid_identifier(table));
  }
  auto bytes = read_csv_file(csv_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto csv = parse_csv(std::move(*bytes));
  if (!csv) return std::unexpected(std::move(csv.error()));
  if (csv->width() == 0) return std::unexpected(DataError::empty_csv());

  std::vector<ColumnInfo> columns = infer_columns(*csv);
  const LoadStatements sql = load_statements(table, columns);
  std::string source = text::decode_lossy(csv_path);

  // The transaction writes from its first statement on, so it takes the
  // write lock at once rather than upgrading a read lock later.
  if (auto begun = execute(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  if (auto replaced = replace_table(db, sql, *csv, columns, table, source); !replaced) {
    // SQLite may already have ended the transaction itself; a failed rollback changes nothing.
    if (sqlite3_get_autocommit(db) == 0) (void)execute(db, "ROLLBACK");
    return std::unexpected(std::move(replaced.error()));
  }
  return IngestReport{std::string(table), std::move(source), csv->row_count(), std::move(columns)};
}

}  // namespace vorn::data
