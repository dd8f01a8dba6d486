#pragma once
// The SQLite store: opening a database file (parent directories, connection
// settings, write-ahead logging with its fallbacks, the dataset registry) and
// the registry rows of loaded tables.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "vorn-data/src/store.hpp"
#include "vorn-data/src/store/connection.hpp"

namespace vorn::data {

// The target of this component's diagnostic events.
inline constexpr std::string_view sqlite_diag_target = "vorn_data::store::sqlite";

inline constexpr std::string_view datasets_create_sql =
    "CREATE TABLE IF NOT EXISTS __datasets (\n"
    "             table_name  TEXT PRIMARY KEY,\n"
    "             source      TEXT,\n"
    "             row_count   INTEGER NOT NULL,\n"
    "             ingested_at INTEGER NOT NULL\n"
    "         )";

inline constexpr std::string_view record_dataset_sql =
    "INSERT INTO __datasets (table_name, source, row_count, ingested_at)\n"
    "         VALUES (?1, ?2, ?3, ?4)\n"
    "         ON CONFLICT(table_name) DO UPDATE SET\n"
    "             source = excluded.source,\n"
    "             row_count = excluded.row_count,\n"
    "             ingested_at = excluded.ingested_at";

// Writes (or replaces) the registry row of one load, stamped with the current
// time in whole seconds since the Unix epoch (0 for a clock before it).
DataResult<void> record_dataset(sqlite3* db, std::string_view table, std::string_view source,
                                std::uint64_t row_count);

// Whether a failure to turn on write-ahead logging falls back to the DELETE
// journal mode (file systems that cannot share memory or lock for it).
bool wal_failure_falls_back(std::string_view failure_display);

class SqliteBackend final : public DataStore {
 public:
  // Opens the database at `path` (raw bytes; ":memory:" and "file:" URIs as
  // SQLite reads them), creating missing parent directories and the file.
  static DataResult<SqliteBackend> open(std::string_view path);

  DataResult<IngestReport> ingest_csv(std::string_view csv_path, std::string_view table) override;
  DataResult<QueryResult> query(std::string_view sql, std::uint64_t row_cap) override;
  DataResult<TableSummary> summarize(std::string_view table) override;
  // The query with the rows handed to `visitor` as they come.
  DataResult<QueryOutcome> query_into(std::string_view sql, std::uint64_t row_cap, QueryVisitor& visitor);

 private:
  // The connection is opened without SQLite's own mutexes; the lock keeps it
  // to one user at a time. std::mutex has no failed state to get past.
  struct Shared {
    std::mutex lock;
    Connection connection;
  };
  explicit SqliteBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorn::data
