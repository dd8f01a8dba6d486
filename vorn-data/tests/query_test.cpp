/*
 * Tests query and run_query against an in-memory SQLite database. It covers the row cap and
 * truncated flag, how each storage class becomes a Cell, and that only the first statement of the
 * text runs. It also covers the error text for failing SQL and a visitor ending a query early. The
 * Query fixture opens a fresh database for each test, holding table t with the values 1, 2 and 3.
 * Base64 checks the encoder used for blob cells.
 */
#include "vorn-data/src/query.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "vorn-data/src/base64.hpp"
#include "vorn-data/src/store/sqlite.hpp"

namespace vorn::data {
namespace {

using Rows = std::vector<std::vector<Cell>>;

class Query : public ::testing::Test {
 protected:
  // The handle is wrapped in Connection before any statement runs, and db() hands its raw pointer
  // to the functions under test. A fatal assertion here keeps the test body from running.
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    connection_ = Connection(raw);
    ASSERT_TRUE(execute(db(), "CREATE TABLE t (n INTEGER)"));
    ASSERT_TRUE(execute(db(), "INSERT INTO t VALUES (1), (2), (3)"));
  }
  sqlite3* db() const { return connection_.get(); }
  Connection connection_;
};

TEST(Base64, EncodesWithPadding) {
  // Each three bytes give four characters, and a short final group is padded with '='. One byte
  // gives two characters and "==", two bytes give three and "=". The last case produces '+' and
  // '/'.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {std::string_view("\x00\xff", 2), "AP8="},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(base64_encode(bytes), expected);
}

TEST_F(Query, TheCapStopsCollectingAndSaysSo) {
  // With cap 2 of 3 rows, two come back and truncated is set. A cap at or above the row count
  // returns every row without truncation. Cap 0 returns nothing yet reports truncated because rows
  // remained. The empty result shows truncated means rows were left out, not that the cap was
  // reached.
  const std::tuple<std::uint64_t, std::size_t, bool> cases[] = {{2, 2, true}, {3, 3, false}, {4, 3, false},
                                                                {0, 0, true}};
  for (const auto& [cap, rows, truncated] : cases) {
    auto result = query(db(), "SELECT n FROM t ORDER BY n", cap);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rows.size(), rows) << cap;
    EXPECT_EQ(result->truncated, truncated) << cap;
    EXPECT_EQ(result->columns, std::vector<std::string>{"n"});
  }
  auto none = query(db(), "SELECT n FROM t WHERE n > 5", 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rows.empty());
  EXPECT_FALSE(none->truncated);
}

TEST_F(Query, CellsFollowTheStorageClass) {
  // Column names are the expression text as written, duplicates kept. Infinite reals come back as
  // NULL cells and 1 = 1 as integer 1. Blobs come back as base64 text: x'00ff' as "AP8=" and the
  // empty blob as empty text.
  auto result = query(db(),
                      "SELECT NULL, 9223372036854775807, 1.0, 1e999, -1e999, 1 = 1, 'é', x'00ff', x'', "
                      "CAST(x'ff41' AS TEXT), 2 AS a, 3 AS a",
                      10);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->columns, (std::vector<std::string>{"NULL", "9223372036854775807", "1.0", "1e999", "-1e999",
                                                       "1 = 1", "'é'", "x'00ff'", "x''", "CAST(x'ff41' AS TEXT)", "a",
                                                       "a"}));
  EXPECT_EQ(result->rows,
            (Rows{{Cell(), Cell(std::int64_t{INT64_MAX}), Cell(1.0), Cell(), Cell(), Cell(std::int64_t{1}),
                   Cell(std::string("é")), Cell(std::string("AP8=")), Cell(std::string()),
                   Cell(std::string("\xEF\xBF\xBD" "A")), Cell(std::int64_t{2}), Cell(std::int64_t{3})}}));
}

TEST_F(Query, OnlyTheFirstStatementRuns) {
  // Text after the first statement is ignored rather than rejected, so the DROP never runs, as the
  // later count of 3 shows.
  auto result = query(db(), "SELECT 1; DROP TABLE t", 10);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rows, (Rows{{Cell(std::int64_t{1})}}));
  auto still_there = query(db(), "SELECT COUNT(*) FROM t", 10);
  ASSERT_TRUE(still_there);
  EXPECT_EQ(still_there->rows, (Rows{{Cell(std::int64_t{3})}}));
}

TEST_F(Query, StatementsWithoutResultColumnsRunOnce) {
  // A statement with no result columns yields empty columns and rows even with a cap of 10.
  auto created = query(db(), "CREATE TABLE u (x)", 10);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->columns.empty());
  EXPECT_TRUE(created->rows.empty());
  // A parameter of such a statement stays NULL: nothing matches and nothing is deleted.
  ASSERT_TRUE(query(db(), "DELETE FROM t WHERE n = ?1", 10));
  ASSERT_EQ(query(db(), "SELECT n FROM t", 10)->rows.size(), 3u);
  ASSERT_TRUE(query(db(), "DELETE FROM t", 10));
  EXPECT_TRUE(query(db(), "SELECT n FROM t", 10)->rows.empty());
}

TEST_F(Query, Failures) {
  // Syntax and name errors append the SQL text and the byte offset of the fault. Empty text or a
  // lone comment has no statement and fails as API misuse. load_extension is refused as not
  // authorized.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"SELEC 1", "sqlite error: near \"SELEC\": syntax error in SELEC 1 at offset 0"},
      {"SELECT 1,\n  FROM t", "sqlite error: near \"FROM\": syntax error in SELECT 1,\n  FROM t at offset 12"},
      {"SELECT nope FROM t", "sqlite error: no such column: nope in SELECT nope FROM t at offset 7"},
      {"SELECT ?1, ?2", "sqlite error: Wrong number of parameters passed to query. Got 0, needed 2"},
      {"", "sqlite error: bad parameter or other API misuse"},
      {"  -- only a comment", "sqlite error: bad parameter or other API misuse"},
      {"INSERT INTO t VALUES ('x', 'y')", "sqlite error: table t has 1 columns but 2 values were supplied"},
      {"SELECT abs(-9223372036854775808)", "sqlite error: integer overflow"},
      {"SELECT load_extension('x')", "sqlite error: not authorized"},
      // Cut at the NUL, the first would delete every row and the second answer 1.
      {std::string_view("DELETE FROM t\0 WHERE n = 1", 27),
       "sqlite error: nul byte found in provided data at position: 13"},
      {std::string_view("SELECT 1\0 + 1", 14), "sqlite error: nul byte found in provided data at position: 8"},
  };
  for (const auto& [sql, expected] : cases) {
    auto result = query(db(), sql, 10);
    ASSERT_FALSE(result) << sql;
    EXPECT_EQ(result.error().display(), expected);
  }
  // The count still being 3 shows none of the failing cases changed t.
  EXPECT_EQ(query(db(), "SELECT COUNT(*) FROM t", 10)->rows, (Rows{{Cell(std::int64_t{3})}}));
}

TEST_F(Query, AVisitorCanStopTheQuery) {
  struct StopAtSecond final : QueryVisitor {
    int seen = 0;
    bool columns(std::span<const std::string>) override { return true; }
    bool row(const RowView&) override { return ++seen < 2; }
  } visitor;
  // row returns false on the second row, so run_query stops and sets stopped after two rows,
  // though the cap of 10 would have allowed all three.
  auto outcome = run_query(db(), "SELECT n FROM t", 10, visitor);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->stopped);
  EXPECT_EQ(visitor.seen, 2);
}

}  // namespace
}  // namespace vorn::data
