/*
 * Wraps the raw SQLite calls this component uses. It turns failed result codes into DataError
 * texts, prepares statements into owning Statement handles, runs statements to their end, and
 * reads column values strictly. prepare is the shared entry point for execute and the other files.
 * column_text and column_int64 accept only a value of exactly the expected storage class and never
 * rely on SQLite's implicit conversions.
 */
#include "vorn-data/src/store/connection.hpp"

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace vorn::data {

// Takes the connection's latest message, so it must be called before another SQLite call on db
// replaces that message.
DataError sqlite_failure(sqlite3* db, int code) {
  if (db == nullptr) return sqlite_code_failure(code);
  return DataError::sqlite(text::decode_lossy(sqlite3_errmsg(db)));
}

DataError sqlite_code_failure(int code) { return DataError::sqlite(sqlite3_errstr(code)); }

DataResult<Statement> prepare(sqlite3* db, std::string_view sql) {
  // SQLite takes the length as an int; longer texts are refused before any parsing.
  if (sql.size() >= 2147483647u) return std::unexpected(sqlite_code_failure(SQLITE_TOOBIG));
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so no NUL terminator is needed. The tail pointer is null, so any text
  // after the first statement is ignored.
  const int code = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // Wrapped before the code is checked, so that any handle is finalised on failure too. For a text
  // with no statement, raw stays null and the Statement is empty.
  Statement statement(raw);
  if (code != SQLITE_OK) {
    std::string message = text::decode_lossy(sqlite3_errmsg(db));
    // With extended codes, the low byte holds the primary code. Only plain SQL errors with a known
    // offset get the longer text; for offset 7 it reads "<message> in <sql> at offset 7".
    if ((code & 0xff) == SQLITE_ERROR) {
      const int offset = sqlite3_error_offset(db);
      if (offset >= 0) {
        return std::unexpected(
            DataError::sqlite(fmt::format("{} in {} at offset {}", message, text::decode_lossy(sql), offset)));
      }
    }
    return std::unexpected(DataError::sqlite(std::move(message)));
  }
  return statement;
}

DataResult<void> execute(sqlite3* db, std::string_view sql) {
  auto statement = prepare(db, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // A text with no statement is treated as misuse, as in run_query.
  if (!*statement) return std::unexpected(sqlite_code_failure(SQLITE_MISUSE));
  int code;
  // Rows are stepped past and discarded.
  while ((code = sqlite3_step(statement->get())) == SQLITE_ROW) {
  }
  if (code != SQLITE_DONE) return std::unexpected(sqlite_failure(db, code));
  return {};
}

// Any other code, SQLITE_NULL included, is named "Null".
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

DataError invalid_column_type(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  return DataError::sqlite(fmt::format("Invalid column type {} at index: {}, name: {}",
                                       storage_class_name(sqlite3_column_type(stmt, index)), index,
                                       text::decode_lossy(name == nullptr ? "" : name)));
}

DataResult<std::string> column_text(sqlite3_stmt* stmt, int index) {
  // An INTEGER, REAL, BLOB or NULL value is an error instead of being converted to text.
  if (sqlite3_column_type(stmt, index) != SQLITE_TEXT) return std::unexpected(invalid_column_type(stmt, index));
  const std::string_view bytes = column_bytes(stmt, index);
  // Validated before copying, so the returned string is always valid UTF-8. The error names the
  // index and the validator's message.
  auto valid = text::validate_utf8(bytes);
  if (!valid) {
    return std::unexpected(DataError::sqlite(
        fmt::format("Conversion error from type Text at index: {}, {}", index, valid.error().display())));
  }
  return std::string(bytes);
}

DataResult<std::int64_t> column_int64(sqlite3_stmt* stmt, int index) {
  // A REAL, or a TEXT that holds digits, is refused rather than converted.
  if (sqlite3_column_type(stmt, index) != SQLITE_INTEGER) return std::unexpected(invalid_column_type(stmt, index));
  return sqlite3_column_int64(stmt, index);
}

}  // namespace vorn::data
