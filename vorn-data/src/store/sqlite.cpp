/*
 * Opens and configures the SQLite database behind SqliteBackend and serialises each store
 * operation on it. open checks the path, creates the parent directories, and opens the file. It
 * then turns on extended codes, sets a busy timeout, keeps extension loading off, chooses the
 * journal mode with its fallbacks, and creates the __datasets registry. Afterwards, each public
 * method takes the mutex held in Shared and delegates to the ingest, query or summary free
 * functions on the one connection. record_dataset upserts one registry row through a prepared
 * statement.
 */
#include "vorn-data/src/store/sqlite.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "platform/diag/diag.hpp"
#include "platform/fs/path.hpp"
#include "platform/fs/write.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/os_error.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-data/src/ingest.hpp"

namespace vorn::data {
namespace {

// mkdir -p. An existing entry in the way that is not a directory is reported
// as "not a directory", the way opening a path through it would fail.
int create_parent_directories(const std::string& path) {
  // Returns 0 on success, otherwise an errno value that open turns into an OS error text.
  auto made = fs::create_directories(path);
  if (made) return 0;
  return made.error().code == EEXIST ? ENOTDIR : made.error().code;
}

void warn(std::string message, std::string field, std::string value) {
  diag::emit(sqlite_diag_target, diag::Level::warn, std::move(message), {{std::move(field), std::move(value)}});
}

// Asks for write-ahead logging and reads back the mode SQLite reports.
DataResult<std::string> request_wal(sqlite3* db) {
  auto statement = prepare(db, "PRAGMA journal_mode='WAL'");
  if (!statement) return std::unexpected(std::move(statement.error()));
  const int code = sqlite3_step(statement->get());
  if (code == SQLITE_DONE) return std::unexpected(DataError::sqlite("Query returned no rows"));
  if (code != SQLITE_ROW) return std::unexpected(sqlite_failure(db, code));
  // The reported mode must be TEXT and valid UTF-8, or the request fails like any other error.
  return column_text(statement->get(), 0);
}

DataResult<void> set_journal_mode(sqlite3* db) {
  auto mode = request_wal(db);
  if (mode) {
    // The comparison ignores case. Only in WAL mode is synchronous lowered to NORMAL; any other
    // reported mode only produces a warning naming it.
    if (text::equals_ignoring_ascii_case(*mode, "wal")) return execute(db, "PRAGMA synchronous='NORMAL'");
    warn("journal_mode=WAL did not take; keeping synchronous=FULL", "mode", *mode);
    return {};
  }
  // The fallback decision rests on the displayed message text, not on a result code.
  const std::string failure = mode.error().display();
  if (!wal_failure_falls_back(failure)) return std::unexpected(std::move(mode.error()));
  warn("SQLite refused WAL (network filesystem?); data.db is running on the slower journal_mode=DELETE fallback",
       "error", failure);
  // Any failure to switch to DELETE is returned and ends open.
  return execute(db, "PRAGMA journal_mode='DELETE'");
}

}  // namespace

// Case-insensitive substring match: "Disk I/O error" lowers to "disk i/o error" and gives true.
bool wal_failure_falls_back(std::string_view failure_display) {
  const std::string lower = text::ascii_lowercase(failure_display);
  return lower.find("locking protocol") != std::string::npos || lower.find("disk i/o error") != std::string::npos;
}

DataResult<void> record_dataset(sqlite3* db, std::string_view table, std::string_view source,
                                std::uint64_t row_count) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t seconds = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  auto statement = prepare(db, record_dataset_sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  sqlite3_stmt* stmt = statement->get();
  // SQLITE_STATIC lets SQLite use the caller's bytes in place; the views only need to outlive the
  // step below, which happens within this call. The chain of binds stops at the first one that
  // fails.
  int code = sqlite3_bind_text64(stmt, 1, table.data(), table.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (code == SQLITE_OK) code = sqlite3_bind_text64(stmt, 2, source.data(), source.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (code == SQLITE_OK) code = sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(row_count));
  if (code == SQLITE_OK) code = sqlite3_bind_int64(stmt, 4, seconds);
  if (code != SQLITE_OK) return std::unexpected(sqlite_failure(db, code));
  // The upsert returns no row, so any code but DONE is a failure.
  code = sqlite3_step(stmt);
  if (code != SQLITE_DONE) return std::unexpected(sqlite_failure(db, code));
  return {};
}

DataResult<SqliteBackend> SqliteBackend::open(std::string_view path) {
  // A trailing "." names an entry of its directory like any name does.
  const std::string_view parent = fs::parent_path(path, fs::ParentRule::dot_is_a_name).value_or("");
  if (!parent.empty()) {
    // A NUL in the parent is an I/O error, caught before any directory is made.
    if (parent.find('\0') != std::string_view::npos) {
      return std::unexpected(DataError::io("file name contained an unexpected NUL byte"));
    }
    if (const int failed = create_parent_directories(std::string(parent)); failed != 0) {
      return std::unexpected(DataError::io(text::os_error_text(failed)));
    }
  }
  // Checked on the whole path after the directories exist, so a NUL only in the file name is
  // caught here.
  if (const std::size_t nul = path.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(DataError::sqlite(fmt::format("nul byte found in provided data at position: {}", nul)));
  }

  // sqlite3_open_v2 needs a NUL-terminated string.
  const std::string terminated(path);
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(terminated.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
  // Owned at once, so a handle returned by a failed open is closed too.
  Connection connection(raw);
  if (code != SQLITE_OK) {
    // raw may be null, and then sqlite_failure uses the code's generic text.
    DataError failure = sqlite_failure(raw, code);
    // Only cannot-open failures that still have a connection get the path appended, as "<message>:
    // <path>".
    if ((code & 0xff) == SQLITE_CANTOPEN && raw != nullptr) {
      failure = DataError::sqlite(fmt::format("{}: {}", failure.detail(), text::decode_lossy(path)));
    }
    return std::unexpected(std::move(failure));
  }
  // Extended codes are why the (code & 0xff) checks elsewhere are needed to recover the primary
  // code.
  sqlite3_extended_result_codes(raw, 1);
  // Waits up to 5000 ms for a lock held elsewhere before a call fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  // Loading extensions stays off: SQL run through `query` must not reach native code.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);

  // The journal mode is set before the registry table is created. Any failure here drops the
  // connection through its destructor.
  if (auto journal = set_journal_mode(raw); !journal) return std::unexpected(std::move(journal.error()));
  if (auto created = execute(raw, datasets_create_sql); !created) return std::unexpected(std::move(created.error()));

  // Shared keeps the mutex and the connection at one address, so backends moved or copied from
  // this one use both together.
  auto shared = std::make_shared<Shared>();
  shared->connection = std::move(connection);
  return SqliteBackend(std::move(shared));
}

DataResult<IngestReport> SqliteBackend::ingest_csv(std::string_view csv_path, std::string_view table) {
  std::lock_guard guard(shared_->lock);
  return data::ingest_csv(shared_->connection.get(), csv_path, table);
}

DataResult<QueryResult> SqliteBackend::query(std::string_view sql, std::uint64_t row_cap) {
  std::lock_guard guard(shared_->lock);
  return data::query(shared_->connection.get(), sql, row_cap);
}

DataResult<QueryOutcome> SqliteBackend::query_into(std::string_view sql, std::uint64_t row_cap,
                                                   QueryVisitor& visitor) {
  // The lock is held for the whole run, including every row stepped and every call to the visitor.
  std::lock_guard guard(shared_->lock);
  return run_query(shared_->connection.get(), sql, row_cap, visitor);
}

DataResult<TableSummary> SqliteBackend::summarize(std::string_view table) {
  std::lock_guard guard(shared_->lock);
  return summarize_table(shared_->connection.get(), table);
}

}  // namespace vorn::data
