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

DataError changed_while_loaded() { return DataError::csv("the file changed while it was loaded"); }

// Binds and inserts every row of the file's second reading with one prepared
// statement. The reader must have read the header already.
DataResult<void> insert_rows(sqlite3* db, const std::string& insert_sql, CsvRecordReader& reader,
                             const std::vector<ColumnInfo>& columns, std::uint64_t row_count) {
  auto statement = prepare(db, insert_sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  sqlite3_stmt* stmt = statement->get();
  std::uint64_t rows = 0;
  while (true) {
    auto more = reader.next();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (++rows > row_count) return std::unexpected(changed_while_loaded());
    const std::span<const std::string_view> cells = reader.fields();
    for (std::size_t column = 0; column < cells.size(); ++column) {
      const std::string_view cell = cells[column];
      const int parameter = static_cast<int>(column + 1);
      int code;
      if (cell.empty()) {
        code = sqlite3_bind_null(stmt, parameter);
      } else {
        switch (columns[column].dtype) {
          case Dtype::integer: {
            const auto value = parse_integer_cell(cell);
            if (!value) return std::unexpected(changed_while_loaded());
            code = sqlite3_bind_int64(stmt, parameter, *value);
            break;
          }
          case Dtype::real:
            if (!is_real_cell(cell)) return std::unexpected(changed_while_loaded());
            code = sqlite3_bind_double(stmt, parameter, real_cell_value(cell));
            break;
          default:
            // The cell stays where the reader put it until the row is stepped;
            // every parameter is bound again before the next step.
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
  if (rows != row_count) return std::unexpected(changed_while_loaded());
  return {};
}

// The writes of one load, run inside its transaction: the file is read again
// from its start for the rows.
DataResult<void> replace_table(sqlite3* db, const LoadStatements& sql, CsvFile& file,
                               const std::vector<ColumnInfo>& columns, std::uint64_t row_count,
                               std::string_view table, std::string_view source) {
  if (auto dropped = execute(db, sql.drop); !dropped) return dropped;
  if (auto created = execute(db, sql.create); !created) return created;
  if (auto rewound = file.rewind(); !rewound) return rewound;
  CsvRecordReader reader(file);
  auto header = reader.next();
  if (!header) return std::unexpected(std::move(header.error()));
  if (!*header || reader.width() != columns.size()) return std::unexpected(changed_while_loaded());
  for (std::size_t column = 0; column < columns.size(); ++column) {
    if (reader.fields()[column] != columns[column].name) return std::unexpected(changed_while_loaded());
  }
  if (auto inserted = insert_rows(db, sql.insert, reader, columns, row_count); !inserted) return inserted;
  if (auto recorded = record_dataset(db, table, source, row_count); !recorded) return recorded;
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

ColumnInference::ColumnInference(std::span<const std::string_view> header)
    : integer_(header.size(), true), real_(header.size(), true) {
  columns_.reserve(header.size());
  for (const std::string_view name : header) columns_.push_back({std::string(name), Dtype::integer, 0});
}

void ColumnInference::add_row(std::span<const std::string_view> cells) {
  ++rows_;
  for (std::size_t column = 0; column < cells.size(); ++column) {
    const std::string_view cell = cells[column];
    if (cell.empty()) {
      ++columns_[column].null_count;
      continue;
    }
    // Every 64-bit integer text is also a floating-point text, so the
    // second test only runs once the first has failed.
    if (integer_[column]) {
      if (parse_integer_cell(cell)) continue;
      integer_[column] = false;
    }
    if (real_[column] && !is_real_cell(cell)) real_[column] = false;
  }
}

std::vector<ColumnInfo> ColumnInference::columns() const {
  std::vector<ColumnInfo> columns = columns_;
  for (std::size_t column = 0; column < columns.size(); ++column) {
    columns[column].dtype = integer_[column] ? Dtype::integer : real_[column] ? Dtype::real : Dtype::text;
  }
  return columns;
}

DataResult<IngestReport> ingest_csv(sqlite3* db, std::string_view csv_path, std::string_view table) {
  if (table.empty() || table.find('"') != std::string_view::npos || table.find('\0') != std::string_view::npos) {
    return std::unexpected(DataError::invalid_identifier(table));
  }
  auto file = CsvFile::open(csv_path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The first reading checks every record and infers the column types.
  std::vector<ColumnInfo> columns;
  std::uint64_t row_count = 0;
  {
    CsvRecordReader reader(*file);
    auto header = reader.next();
    if (!header) return std::unexpected(std::move(header.error()));
    if (!*header) return std::unexpected(DataError::empty_csv());
    ColumnInference inference(reader.fields());
    while (true) {
      auto more = reader.next();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      inference.add_row(reader.fields());
    }
    columns = inference.columns();
    row_count = inference.row_count();
  }
  const LoadStatements sql = load_statements(table, columns);
  std::string source = text::decode_lossy(csv_path);

  // The transaction writes from its first statement on, so it takes the
  // write lock at once rather than upgrading a read lock later.
  if (auto begun = execute(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  if (auto replaced = replace_table(db, sql, *file, columns, row_count, table, source); !replaced) {
    // SQLite may already have ended the transaction itself; a failed rollback changes nothing.
    if (sqlite3_get_autocommit(db) == 0) (void)execute(db, "ROLLBACK");
    return std::unexpected(std::move(replaced.error()));
  }
  return IngestReport{std::string(table), std::move(source), row_count, std::move(columns)};
}

}  // namespace vorn::data
