/*
 * Tests loading CSV into SQLite through SqliteBackend::ingest_csv. It covers column type
 * inference, the table and values written, and the __datasets registry row. It also checks that
 * any failed reload leaves the previous table and its registry row as they were. Each test opens a
 * fresh database file in a ScratchDir. rows_of runs SQL through the backend's query and records a
 * non-fatal failure instead of aborting when that query fails.
 */
#include "vorn-data/src/ingest.hpp"

#include <gtest/gtest.h>

#include "vorn-data/src/csv_reader.hpp"
#include "vorn-data/tests/csv_records.hpp"
#include "vorn-data/src/store/sqlite.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::data {
namespace {

using testing::ScratchDir;

// The 1000-row cap is above every table these tests read, so results are never cut short. On
// failure no rows come back, so the caller's comparison fails as well.
std::vector<std::vector<Cell>> rows_of(SqliteBackend& store, std::string_view sql) {
  auto result = store.query(sql, 1000);
  EXPECT_TRUE(result) << result.error().display();
  return result ? result->rows : std::vector<std::vector<Cell>>{};
}

Cell text(const char* value) { return Cell(std::string(value)); }
Cell integer(std::int64_t value) { return Cell(value); }
Cell real(double value) { return Cell(value); }
// A default-constructed Cell is how a SQL NULL appears in query results.
const Cell null{};

// An empty name is quoted without complaint here; refusing empty table names is ingest_csv's own
// check. Every inner quote is doubled: a"b"" holds three quotes, giving six between the outer
// pair.
TEST(QuoteIdentifier, DoublesInnerQuotes) {
  EXPECT_EQ(quote_identifier("t"), "\"t\"");
  EXPECT_EQ(quote_identifier(""), "\"\"");
  EXPECT_EQ(quote_identifier("a\"b\"\""), "\"a\"\"b\"\"\"\"\"");
}

TEST(InferColumns, PicksTheNarrowestTypeEveryCellFits) {
  const auto columns = inferred_columns(
                           "int,real,text,empty,mixed_sign,big\n"
                           "1,1,1,,-1,9223372036854775807\n"
                           ",2.5,x,,+2,9223372036854775808\n"
                           "3,,,,-9223372036854775808,1\n")
                           .value();
  // An empty cell counts as a null and does not affect the type. So int is integer with one null,
  // and the empty column with no values at all still comes out integer with three nulls.
  // mixed_sign takes both signs and INT64_MIN. big overflows int64 in its second row and drops to
  // real rather than text.
  const std::pair<Dtype, std::uint64_t> expected[] = {{Dtype::integer, 1}, {Dtype::real, 1}, {Dtype::text, 1},
                                                      {Dtype::integer, 3}, {Dtype::integer, 0}, {Dtype::real, 0}};
  ASSERT_EQ(columns.size(), std::size(expected));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].dtype, expected[i].first) << columns[i].name;
    EXPECT_EQ(columns[i].null_count, expected[i].second) << columns[i].name;
  }
  // A real test that failed once stays failed, even when later cells would fit.
  EXPECT_EQ(inferred_columns("a\nx\n1.5\n2\n").value()[0].dtype, Dtype::text);
}

TEST(Ingest, LoadsTypedValuesAndRecordsTheLoad) {
  ScratchDir dir;
  auto store = SqliteBackend::open(dir.path("d.db"));
  ASSERT_TRUE(store);
  // "007" and "+5" load as the integers 7 and 5. The NaN cell counts as a real value yet reads
  // back as NULL. The quoted cell with a doubled quote stores q,". The all-empty n column becomes
  // INTEGER with three nulls.
  const std::string csv = dir.write("in.csv", "i,r,t,n\n007,1,x,\n+5,2.5,,\n-3,NaN,\"q,\"\"\",\n");
  auto report = store->ingest_csv(csv, "my table");
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->table, "my table");
  EXPECT_EQ(report->source, csv);
  EXPECT_EQ(report->row_count, 3u);
  ASSERT_EQ(report->columns.size(), 4u);
  EXPECT_EQ(report->columns[1].dtype, Dtype::real);
  EXPECT_EQ(report->columns[1].null_count, 0u);  // NaN is a value, though SQLite stores it as NULL
  EXPECT_EQ(report->columns[3].null_count, 3u);

  // The generated statement quotes every identifier, which is what lets a table name with a space
  // work, and each column type comes from inference.
  EXPECT_EQ(rows_of(*store, "SELECT sql FROM sqlite_master WHERE name = 'my table'"),
            (std::vector<std::vector<Cell>>{{text("CREATE TABLE \"my table\" (\"i\" INTEGER, \"r\" REAL, \"t\" TEXT, "
                                                  "\"n\" INTEGER)")}}));
  EXPECT_EQ(rows_of(*store, "SELECT * FROM \"my table\""),
            (std::vector<std::vector<Cell>>{{integer(7), real(1.0), text("x"), null},
                                            {integer(5), real(2.5), null, null},
                                            {integer(-3), null, text("q,\""), null}}));
  // The registry keeps the table name as given, the source path and the row count.
  EXPECT_EQ(rows_of(*store, "SELECT table_name, source, row_count FROM __datasets"),
            (std::vector<std::vector<Cell>>{{text("my table"), Cell(csv), integer(3)}}));
}

// What a failed reload must leave: the old table, its rows and its registry row.
void expect_first_load_intact(SqliteBackend& store, const std::string& source) {
  EXPECT_EQ(rows_of(store, "SELECT * FROM t"), (std::vector<std::vector<Cell>>{{integer(1)}, {integer(2)}}));
  EXPECT_EQ(rows_of(store, "SELECT source, row_count FROM __datasets WHERE table_name = 't'"),
            (std::vector<std::vector<Cell>>{{Cell(source), integer(2)}}));
}

TEST(Ingest, AFailedReloadKeepsTheOldTableAndItsRegistryRow) {
  ScratchDir dir;
  auto store = SqliteBackend::open(dir.path("d.db"));
  ASSERT_TRUE(store);
  const std::string first = dir.write("first.csv", "a\n1\n2\n");
  ASSERT_TRUE(store->ingest_csv(first, "t"));

  struct Case {
    std::string content;
    std::string expected;
  };
  // The cases hit each failure stage: the header NUL check, a field-count mismatch, a file with no
  // header (empty, or only line ends), and SQLite refusing duplicate column names. SQLite compares
  // column names ignoring case, and the last case has two empty names. After each failure the old
  // t and its registry row must still be there.
  const Case cases[] = {
      {std::string("a,b\0\n1,2\n", 9),
       "csv error: CSV parse error: record 0 (line 1, field: 1, byte: 0): NUL byte in the column name of field 1 at "
       "byte index 1"},
      {"a,b\n1,2\n3,4,5\n",
       "csv error: CSV error: record 2 (line: 3, byte: 8): found record with 3 fields, but the previous record has 2 "
       "fields"},
      {"", "empty csv: no header row"},
      {"\n\r\n", "empty csv: no header row"},
      // Fails at CREATE TABLE, after the DROP inside the same transaction.
      {"a,A\n1,2\n", "sqlite error: duplicate column name: A"},
      {"x,,\n1,2,3\n", "sqlite error: duplicate column name: "},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same second.csv before loading it.
    const std::string second = dir.write("second.csv", c.content);
    auto report = store->ingest_csv(second, "t");
    ASSERT_FALSE(report) << c.content;
    EXPECT_EQ(report.error().display(), c.expected);
    expect_first_load_intact(*store, first);
  }

  // A registry that can no longer take the row fails after every insert has run.
  ASSERT_TRUE(store->query("DROP TABLE __datasets", 0));
  // The replacement registry accepts the seeded row with -1 but refuses the row written for the
  // new load, as the expected error shows. So the failure comes at the registry step, after t has
  // been dropped, recreated and filled inside the transaction.
  ASSERT_TRUE(store->query("CREATE TABLE __datasets (table_name TEXT PRIMARY KEY, source TEXT, row_count INTEGER "
                           "NOT NULL, ingested_at INTEGER NOT NULL CHECK (ingested_at < 0))",
                           0));
  // The seeded row gives expect_first_load_intact the registry row it looks for.
  ASSERT_TRUE(store->query("INSERT INTO __datasets VALUES ('t', '" + first + "', 2, -1)", 0));
  const std::string good = dir.write("good.csv", "a\n5\n6\n7\n");
  auto report = store->ingest_csv(good, "t");
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().display(), "sqlite error: CHECK constraint failed: ingested_at < 0");
  expect_first_load_intact(*store, first);

  // Nothing of the failed transaction lingers: the next load runs normally.
  ASSERT_TRUE(store->query("DROP TABLE __datasets", 0));
  // datasets_create_sql restores the registry's usual definition.
  ASSERT_TRUE(store->query(datasets_create_sql, 0));
  auto reloaded = store->ingest_csv(good, "t");
  ASSERT_TRUE(reloaded) << reloaded.error().display();
  EXPECT_EQ(rows_of(*store, "SELECT * FROM t"),
            (std::vector<std::vector<Cell>>{{integer(5)}, {integer(6)}, {integer(7)}}));
}

TEST(Ingest, RefusesBadTableNamesBeforeReadingTheFile) {
  ScratchDir dir;
  auto store = SqliteBackend::open(dir.path("d.db"));
  ASSERT_TRUE(store);
  // missing.csv never exists, yet each bad name reports the identifier error, so names are checked
  // before the file is opened. Only the valid name reaches the missing-file error. The NUL cases
  // are built with explicit lengths so the NUL stays in both the name and the message.
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid SQL identifier ``: table names may not be empty or contain NUL / double-quote characters"},
      {"a\"b", "invalid SQL identifier `a\"b`: table names may not be empty or contain NUL / double-quote characters"},
      {std::string("a\0b", 3), std::string("invalid SQL identifier `a") + '\0' +
                                    "b`: table names may not be empty or contain NUL / double-quote characters"},
  };
  for (const auto& [table, expected] : cases) {
    auto report = store->ingest_csv(dir.path("missing.csv"), table);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().display(), expected);
  }
  auto missing = store->ingest_csv(dir.path("missing.csv"), "t");
  EXPECT_EQ(missing.error().display(), "csv error: No such file or directory (os error 2)");
}

// SQLite table names ignore case, so loading "sales" replaces the table loaded as "Sales", and
// sqlite_master keeps the later spelling. The registry's key compares case-sensitively and keeps
// both rows.
TEST(Ingest, TableNamesIgnoreCaseInSqliteButNotInTheRegistry) {
  ScratchDir dir;
  auto store = SqliteBackend::open(dir.path("d.db"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->ingest_csv(dir.write("a.csv", "a\n1\n"), "Sales"));
  ASSERT_TRUE(store->ingest_csv(dir.write("b.csv", "b\n2\n3\n"), "sales"));
  EXPECT_EQ(rows_of(*store, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> '__datasets'"),
            (std::vector<std::vector<Cell>>{{text("sales")}}));
  EXPECT_EQ(rows_of(*store, "SELECT table_name, row_count FROM __datasets ORDER BY table_name"),
            (std::vector<std::vector<Cell>>{{text("Sales"), integer(1)}, {text("sales"), integer(2)}}));
}

}  // namespace
}  // namespace vorn::data
