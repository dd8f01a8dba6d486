/*
 * Tests the SQLite-backed store. Opening creates any missing parent directories, the database file
 * and the __datasets registry table. It sets write-ahead logging, synchronous NORMAL and a 5000 ms
 * busy timeout. Open failures are reported with fixed error texts, and an in-memory database logs
 * one warning and keeps FULL. The `single` helper reads one cell through the store's query method,
 * while the last test calls execute, record_dataset and query directly on a raw connection.
 */
#include "vorn-data/src/store/sqlite.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/diag/diag.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::data {
namespace {

using testing::ScratchDir;

// The single value of a one-row, one-column query.
Cell single(SqliteBackend& store, std::string_view sql) {
  auto result = store.query(sql, 10);
  EXPECT_TRUE(result) << result.error().display();
  // A failed query or any shape other than one row of one column yields a default Cell, so the
  // caller's EXPECT_EQ fails instead of indexing past the end.
  if (!result || result->rows.size() != 1 || result->rows[0].size() != 1) return {};
  return result->rows[0][0];
}

TEST(SqliteStore, OpenCreatesParentsTheFileAndTheRegistry) {
  ScratchDir dir;
  const std::string path = dir.path("a/b/c.db");
  {
    // Capture collects diag events emitted while it is alive; opening a file database must emit
    // none.
    diag::Capture capture;
    auto store = SqliteBackend::open(path);
    ASSERT_TRUE(store) << store.error().display();
    EXPECT_TRUE(capture.events().empty());
    // SQLite keeps the statement without its IF NOT EXISTS.
    std::string stored(datasets_create_sql);
    // 14 is the length of "IF NOT EXISTS " with its trailing space, so the edited text matches
    // what sqlite_master keeps.
    stored.erase(stored.find("IF NOT EXISTS "), 14);
    EXPECT_EQ(single(*store, "SELECT sql FROM sqlite_master WHERE name = '__datasets'"), Cell(stored));
    EXPECT_EQ(single(*store, "PRAGMA journal_mode"), Cell(std::string("wal")));
    EXPECT_EQ(single(*store, "PRAGMA synchronous"), Cell(std::int64_t{1}));  // NORMAL
    EXPECT_EQ(single(*store, "PRAGMA busy_timeout"), Cell(std::int64_t{5000}));
  }
  // Checked after the inner block, so the first store has gone out of scope before the same file
  // is opened again.
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  // Opening again finds write-ahead logging on and sets NORMAL again.
  auto again = SqliteBackend::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(single(*again, "PRAGMA synchronous"), Cell(std::int64_t{1}));
}

TEST(SqliteStore, OpenFailures) {
  ScratchDir dir;
  dir.write("file", "x");
  struct Case {
    std::string path;
    std::string expected;
  };
  // "file" is a regular file, so creating parents below it fails with ENOTDIR (20). The NUL cases
  // are built with explicit lengths so the byte survives: a NUL in the file name is rejected by
  // sqlite, one in a directory part by directory creation. dir.path("") names the scratch
  // directory itself, which cannot be opened as a database.
  const Case cases[] = {
      {dir.path("file/x.db"), "io error: Not a directory (os error 20)"},
      {dir.path("file/sub/x.db"), "io error: Not a directory (os error 20)"},
      {std::string("x.db\0y", 6), "sqlite error: nul byte found in provided data at position: 4"},
      {std::string("d\0/x.db", 7), "io error: file name contained an unexpected NUL byte"},
      {dir.path(""), "sqlite error: unable to open database file: " + dir.path("")},
  };
  for (const Case& c : cases) {
    auto store = SqliteBackend::open(c.path);
    ASSERT_FALSE(store) << c.path;
    EXPECT_EQ(store.error().display(), c.expected);
  }
}

// An in-memory database cannot use WAL and reports journal mode "memory", so the open logs exactly
// one warn event carrying that mode and leaves synchronous at 2.
TEST(SqliteStore, InMemoryDatabaseWarnsThatWalDidNotTake) {
  diag::Capture capture;
  auto store = SqliteBackend::open(":memory:");
  ASSERT_TRUE(store);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "vorn_data::store::sqlite");
  EXPECT_EQ(events[0].level, diag::Level::warn);
  EXPECT_EQ(events[0].message, "journal_mode=WAL did not take; keeping synchronous=FULL");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].name, "mode");
  EXPECT_EQ(events[0].fields[0].value, "memory");
  EXPECT_EQ(single(*store, "PRAGMA synchronous"), Cell(std::int64_t{2}));  // FULL, SQLite's default
}

// The match ignores letter case and finds the phrase anywhere in the text. Only "disk I/O error"
// and "locking protocol" fall back; a busy lock or an open failure does not.
TEST(SqliteStore, OnlyLockingAndIoFailuresFallBackFromWal) {
  EXPECT_TRUE(wal_failure_falls_back("sqlite error: disk I/O error"));
  EXPECT_TRUE(wal_failure_falls_back("sqlite error: locking protocol"));
  EXPECT_TRUE(wal_failure_falls_back("sqlite error: DISK I/O ERROR while reading"));
  EXPECT_FALSE(wal_failure_falls_back("sqlite error: database is locked"));
  EXPECT_FALSE(wal_failure_falls_back("sqlite error: unable to open database file"));
}

TEST(SqliteStore, RecordDatasetInsertsThenReplaces) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  Connection connection(raw);
  ASSERT_TRUE(execute(raw, datasets_create_sql));
  // Whole seconds since the epoch, taken before any insert, so every ingested_at written
  // afterwards must be at least this.
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(record_dataset(raw, "t", "first.csv", 3));
  ASSERT_TRUE(record_dataset(raw, "T", "other.csv", 1));  // names compare with letter case
  // Recording "t" again replaces its row, so two rows remain. Binary ordering puts "T" (0x54)
  // before "t" (0x74), which is why row 1 is "t" with the second source and count.
  ASSERT_TRUE(record_dataset(raw, "t", "second.csv", 5));
  auto rows = query(raw, "SELECT table_name, source, row_count, ingested_at FROM __datasets ORDER BY table_name", 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->rows[1][0], Cell(std::string("t")));
  EXPECT_EQ(rows->rows[1][1], Cell(std::string("second.csv")));
  EXPECT_EQ(rows->rows[1][2], Cell(std::int64_t{5}));
  EXPECT_GE(std::get<std::int64_t>(rows->rows[1][3]), before);
}

}  // namespace
}  // namespace vorn::data
