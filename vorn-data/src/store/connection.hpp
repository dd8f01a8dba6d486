#pragma once
// Owning handles for an SQLite connection and its prepared statements, and
// the error texts of failed SQLite calls.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vorn-data/src/error.hpp"

namespace vorn::data {

// One SQLite connection, closed on destruction (errors of the close ignored).
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept {
    std::swap(db_, other.db_);
    return *this;
  }
  ~Connection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  sqlite3* get() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement, finalised on destruction. May be empty when the SQL
// text held no statement.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() const noexcept { return stmt_; }
  explicit operator bool() const noexcept { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The failure of the last SQLite call on `db` that returned `code`: SQLite's
// message for the connection, or the code's generic text when there is no
// connection.
DataError sqlite_failure(sqlite3* db, int code);
// The generic text of a result code, for failures that carry no message.
DataError sqlite_code_failure(int code);

// Prepares the first statement of `sql`. A compile failure with SQLite's
// generic error code and a known fault offset reads "{} in {} at offset {}".
// The statement is empty when the text holds no statement.
DataResult<Statement> prepare(sqlite3* db, std::string_view sql);

// Prepares and steps one statement to its end (rows, if any, are skipped).
DataResult<void> execute(sqlite3* db, std::string_view sql);

// The storage class names used in column-type failures: "Null", "Integer",
// "Real", "Text", "Blob".
std::string_view storage_class_name(int type);

// "Invalid column type {} at index: {}, name: {}".
DataError invalid_column_type(sqlite3_stmt* stmt, int index);

// Column `index` of the current row read as text: it must be TEXT and valid UTF-8.
DataResult<std::string> column_text(sqlite3_stmt* stmt, int index);
// Column `index` of the current row read as a 64-bit integer: it must be INTEGER.
DataResult<std::int64_t> column_int64(sqlite3_stmt* stmt, int index);

// The bytes of a TEXT or BLOB value of the current row.
inline std::string_view column_bytes(sqlite3_stmt* stmt, int index) {
  const void* data = sqlite3_column_blob(stmt, index);
  const int size = sqlite3_column_bytes(stmt, index);
  if (data == nullptr) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

}  // namespace vorn::data
