/*
 * Tests for the summary module. One test checks how declared SQL column types map to a Dtype by
 * their leading letters. Another checks describe_numeric's count, mean, sample standard deviation,
 * min, interpolated quartiles and max. The rest check summarize_table's row count and per-column
 * nulls, distinct values and numeric descriptions for tables and views. The Summary fixture opens
 * a fresh in-memory database for each test; `run` executes setup SQL and `summarize` calls
 * summarize_table on that same connection.
 */
#include "vorn-data/src/summary.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "vorn-data/src/query.hpp"

namespace vorn::data {
namespace {

TEST(DtypeFromDeclaredType, FollowsTheLeadingLetters) {
  // The cases show the rule: a trimmed, case-insensitive "INT" prefix gives integer, and "REA",
  // "FLOA" or "DOUB" gives real. Everything else is text, including BIGINT, "IN", "FLO" and the
  // empty string.
  const std::pair<const char*, Dtype> cases[] = {
      {"INTEGER", Dtype::integer}, {"int", Dtype::integer},     {"  Integer\t", Dtype::integer},
      {"\xC2\xA0INT\xE3\x80\x80", Dtype::integer},  // Unicode white space trimmed too
      {"REAL", Dtype::real},       {"rea", Dtype::real},        {"FLOAT", Dtype::real},
      {"DOUBLE PRECISION", Dtype::real}, {"TEXT", Dtype::text}, {"NUMERIC", Dtype::text},
      {"BIGINT", Dtype::text},     {"DECIMAL", Dtype::text},    {"DATE", Dtype::text},
      {"BOOLEAN", Dtype::text},    {"", Dtype::text},           {"IN", Dtype::text},
      {"FLO", Dtype::text},        {"DOUB", Dtype::real},       {"FLOA", Dtype::real},
  };
  for (const auto& [declared, expected] : cases) EXPECT_EQ(dtype_from_declared_type(declared), expected) << declared;
}

// Compares with exact equality, so each expected double must be the exact value the computation
// produces.
void expect_summary(const NumericSummary& s, std::uint64_t count, std::array<double, 7> values) {
  EXPECT_EQ(s.count, count);
  const double got[] = {s.mean, s.std, s.min, s.q25, s.q50, s.q75, s.max};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(got[i], values[i]) << "field " << i;
}

TEST(DescribeNumeric, SampleStatisticsAndInterpolatedQuartiles) {
  // An empty input gives all zeros, and a single value gives std 0 rather than dividing by n−1 =
  // 0.
  expect_summary(describe_numeric(std::vector<double>{}), 0, {0, 0, 0, 0, 0, 0, 0});
  expect_summary(describe_numeric(std::vector<double>{7}), 1, {7, 0, 7, 7, 7, 7, 7});
  // Mean 2.5; squared deviations 2.25+0.25+0.25+2.25 = 5, divided by n−1 = 3 and square-rooted
  // gives 1.29099… Quartiles interpolate at p·(n−1): q25 sits at position 0.75, so 1 + 0.75·(2−1)
  // = 1.75.
  expect_summary(describe_numeric(std::vector<double>{1, 2, 3, 4}), 4,
                 {2.5, 1.2909944487358056, 1.0, 1.75, 2.5, 3.25, 4.0});
  expect_summary(describe_numeric(std::vector<double>{5, 5}), 2, {5, 0, 5, 5, 5, 5, 5});
  // Squared deviations from 20 are 400+100+0+100+400 = 1000; 1000/4 = 250, and sqrt(250) =
  // 15.8113…
  expect_summary(describe_numeric(std::vector<double>{0, 10, 20, 30, 40}), 5,
                 {20, 15.811388300841896, 0, 10, 20, 30, 40});
  // The deviation of infinity from an infinite mean is inf−inf, which is NaN, so std comes out NaN
  // while mean and max stay infinite.
  const NumericSummary infinite = describe_numeric(std::vector<double>{1, INFINITY});
  EXPECT_EQ(infinite.mean, INFINITY);
  EXPECT_TRUE(std::isnan(infinite.std));
  EXPECT_EQ(infinite.max, INFINITY);
}

class Summary : public ::testing::Test {
 protected:
  // A failed open ends the test in SetUp, before any `run` can use the empty connection.
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    connection_ = Connection(raw);
  }
  void run(std::string_view sql) { ASSERT_TRUE(execute(connection_.get(), sql)) << sql; }
  DataResult<TableSummary> summarize(std::string_view table) { return summarize_table(connection_.get(), table); }
  Connection connection_;
};

TEST_F(Summary, CountsNullsDistinctValuesAndDescribesNumbers) {
  // The SQL doubles the quote to escape it, but the test passes the plain name we"ird, so
  // summarize_table must handle the raw name itself.
  run("CREATE TABLE \"we\"\"ird\" (a INTEGER, b TEXT, c REAL, d NUMERIC, e)");
  run("INSERT INTO \"we\"\"ird\" VALUES (5, '1', 1.5, 1, 'x'), (5, '1', NULL, 2, 'y'), (NULL, NULL, 2.5, 3, 'y')");
  auto summary = summarize("we\"ird");
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->table, "we\"ird");
  EXPECT_EQ(summary->row_count, 3u);
  ASSERT_EQ(summary->columns.size(), 5u);
  // Column a holds 5, 5 and NULL: one null, one distinct value, and a description over the two
  // non-null values.
  const auto& a = summary->columns[0];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.dtype, Dtype::integer);
  EXPECT_EQ(a.null_count, 1u);
  EXPECT_EQ(a.distinct_count, 1u);
  ASSERT_TRUE(a.describe);
  expect_summary(*a.describe, 2, {5, 0, 5, 5, 5, 5, 5});
  EXPECT_EQ(summary->columns[1].dtype, Dtype::text);
  EXPECT_FALSE(summary->columns[1].describe);
  EXPECT_EQ(summary->columns[2].dtype, Dtype::real);
  // Column c holds 1.5 and 2.5: mean 2, std sqrt(0.5) = 0.7071…, q25 = 1.5 + 0.25·1 = 1.75.
  expect_summary(*summary->columns[2].describe, 2, {2, 0.7071067811865476, 1.5, 1.75, 2, 2.25, 2.5});
  EXPECT_EQ(summary->columns[3].dtype, Dtype::text);
  EXPECT_EQ(summary->columns[4].dtype, Dtype::text);
  // Column e has no declared type, so it is text; its values x, y, y give two distinct values.
  EXPECT_EQ(summary->columns[4].distinct_count, 2u);
}

TEST_F(Summary, EmptyTablesAndAllNullColumns) {
  run("CREATE TABLE e (a INTEGER, b TEXT)");
  auto empty = summarize("e");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->row_count, 0u);
  // An integer column of an empty table still gets a description, with count 0 and all values
  // zero; the text column gets none.
  ASSERT_TRUE(empty->columns[0].describe);
  expect_summary(*empty->columns[0].describe, 0, {0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(empty->columns[1].describe);
  run("INSERT INTO e VALUES (NULL, NULL), (NULL, 'x')");
  auto nulls = summarize("E");  // found by table_info without regard to case, reported as spelled
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->table, "E");
  EXPECT_EQ(nulls->columns[0].null_count, 2u);
  // NULL is not counted as a distinct value, and the description covers zero values.
  EXPECT_EQ(nulls->columns[0].distinct_count, 0u);
  EXPECT_EQ(nulls->columns[0].describe->count, 0u);
}

TEST_F(Summary, ViewsAreSummarisedLikeTables) {
  run("CREATE TABLE t (a INTEGER)");
  run("INSERT INTO t VALUES (1), (3)");
  run("CREATE VIEW v AS SELECT a, a * 2 AS twice FROM t");
  auto summary = summarize("v");
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->columns.size(), 2u);
  EXPECT_EQ(summary->columns[0].dtype, Dtype::integer);
  EXPECT_EQ(summary->columns[0].describe->mean, 2.0);
  EXPECT_EQ(summary->columns[1].dtype, Dtype::text);  // an expression has no declared type
}

TEST_F(Summary, Failures) {
  run("CREATE TABLE t (c INTEGER)");
  // Type affinity leaves 'abc' stored as text and x'00' as a blob, so reading these values as
  // numbers fails and the whole summary fails.
  run("INSERT INTO t VALUES (1), ('abc')");
  run("CREATE TABLE b (c REAL)");
  run("INSERT INTO b VALUES (x'00')");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"missing", "no such table: `missing`"},
      {"", "no such table: ``"},
      {"t", "sqlite error: Invalid column type Text at index: 0, name: c"},
      {"b", "sqlite error: Invalid column type Blob at index: 0, name: c"},
  };
  for (const auto& [table, expected] : cases) {
    auto summary = summarize(table);
    ASSERT_FALSE(summary) << table;
    EXPECT_EQ(summary.error().display(), expected);
  }
}

}  // namespace
}  // namespace vorn::data
