/*
 * Tests the markdown output: fit_table_cell escapes pipes, flattens line breaks and cuts by
 * display width, and render_markdown_table and render_table_row pad each column to its widest cell
 * with the column's alignment. Scorecard builds one row per evaluator result through them and
 * aggregates pass state and mean score. The registry tests pin the default evaluator order and
 * exact-name lookup.
 */
#include <gtest/gtest.h>

#include "vorn-eval/src/markdown_table.hpp"
#include "vorn-eval/src/registry.hpp"
#include "vorn-eval/src/scorecard.hpp"

namespace vorn::eval {
namespace {

TEST(FitTableCell, EscapingAndCutting) {
  struct Case {
    std::string text;
    std::optional<std::size_t> max;
    std::string fitted;
  };
  const std::string forty(40, 'x');
  // Each CR and each LF becomes a space, so "\r\n" gives two. Width counts display columns and the
  // ellipsis takes one: 40 x at max 28 give 27 + "…". Combining marks and tabs take no columns,
  // CJK characters two: "日" (2) + "…" (1) = 3 <= 4, while adding "本" would make 5. Escaping comes
  // before the cut, so "ab\|cd" cut to 4 keeps the backslash.
  const Case cases[] = {
      {"a|b", std::nullopt, "a\\|b"},
      {"x\ny", std::nullopt, "x y"},
      {"x\ry", std::nullopt, "x y"},
      {"x\r\ny", std::nullopt, "x  y"},
      {forty, 28, std::string(27, 'x') + "…"},
      {std::string(28, 'x'), 28, std::string(28, 'x')},
      {"abc", 1, "…"},
      {"\u0301abc", 1, "\u0301…"},
      {"abc", 0, ""},
      {"", 0, ""},
      {"\t\t\t", 2, "\t\t\t…"},
      {"日本語", 4, "日…"},
      {"ab|cd", 4, "ab\\…"},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_table_cell(c.text, c.max), c.fitted) << c.text;
}

// No columns give an empty string even with rows. A column is at least 3 wide, missing cells are
// blank and extra cells are dropped. In a centred cell the odd space goes to the right: "abc" in 6
// becomes 1 space, abc, 2 spaces.
TEST(RenderMarkdownTable, LayoutAndAlignment) {
  EXPECT_EQ(render_markdown_table({}, {{"a"}}), "");
  EXPECT_EQ(render_markdown_table({{"", std::nullopt, ColumnAlign::Left}}, {}), "|     |\n| --- |\n");
  EXPECT_EQ(render_markdown_table({{"a", std::nullopt, ColumnAlign::Left},
                                   {"b", std::nullopt, ColumnAlign::Center},
                                   {"c", std::nullopt, ColumnAlign::Right}},
                                  {{"x"}, {"1", "2", "3", "dropped"}}),
            "| a   |  b  |   c |\n"
            "| --- | :-: | --: |\n"
            "| x   |     |     |\n"
            "| 1   |  2  |   3 |\n");
  EXPECT_EQ(render_markdown_table({{"head", std::nullopt, ColumnAlign::Center}}, {{"ab"}, {"abcde"}}),
            "| head  |\n| :---: |\n|  ab   |\n| abcde |\n");
  EXPECT_EQ(render_table_row({"0.50"}, {5}, {ColumnAlign::Right}), "|  0.50 |");
  EXPECT_EQ(render_table_row({"abc"}, {6}, {ColumnAlign::Center}), "|  abc   |");
  // Every line has the same display width, wide characters included.
  EXPECT_EQ(render_markdown_table({{"名前", std::nullopt, ColumnAlign::Left}}, {{"abcde"}}),
            "| 名前  |\n| ----- |\n| abcde |\n");
}

// Skipped results show "skip" with score 1.0, and details are cut to 60 columns.
TEST(Scorecard, TableAndAggregates) {
  Scorecard empty;
  // An empty scorecard is not "all passed".
  EXPECT_EQ(empty.table(), "(no cases)\n");
  EXPECT_FALSE(empty.all_passed());

  Scorecard one;
  one.push({"a", {EvalResult::pass("x", "")}});
  EXPECT_EQ(one.table(),
            "| case | evaluator | pass | score | details |\n"
            "| ---- | --------- | ---- | ----: | ------- |\n"
            "| a    | x         | ok   |  1.00 |         |\n");
  EXPECT_TRUE(one.all_passed());

  Scorecard mixed;
  mixed.push({"case", {EvalResult::pass("p", ""), EvalResult::fail("f", "a|b"),
                       EvalResult{"half", true, 0.5, std::string(70, 'd'), false},
                       EvalResult::skip("s", "non-Rust case — skipped")}});
  mixed.push({"empty", {}});
  const std::string table = mixed.table();
  EXPECT_NE(table.find("| case | f         | FAIL |  0.00 | a\\|b"), std::string::npos) << table;
  EXPECT_NE(table.find("| ok   |  0.50 | " + std::string(59, 'd') + "… |"), std::string::npos) << table;
  EXPECT_NE(table.find("| skip |  1.00 | non-Rust case — skipped"), std::string::npos) << table;
  // Header, separator and four result rows; the "empty" case with no results adds no row.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 6);
  // (1 + 0 + 0.5 + 1) / 4: the skipped result counts with its score of 1.0.
  EXPECT_DOUBLE_EQ(mixed.cases[0].mean_score(), 2.5 / 4);
  EXPECT_FALSE(mixed.all_passed());
  EXPECT_FALSE(CaseScorecard{}.all_passed());
  EXPECT_EQ(CaseScorecard{}.mean_score(), 0.0);
}

TEST(Registry, NamesAndDefaults) {
  std::vector<std::string> names;
  for (const auto& evaluator : default_evaluators()) names.emplace_back(evaluator->name());
  EXPECT_EQ(names, (std::vector<std::string>{"diff_nonempty", "diff_applies", "rust_compiles", "tests_pass",
                                             "pattern_match", "python_imports"}));
  // output_matches is reachable by name although it is not among the defaults.
  for (const char* name : {"diff_nonempty", "output_matches", "python_imports"}) {
    auto found = evaluator_by_name(name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ((*found)->name(), name);
  }
  // Lookup is exact: no trimming, no case folding, no near names.
  for (const char* name : {"", " tests_pass", "TESTS_PASS", "output_match"}) EXPECT_FALSE(evaluator_by_name(name)) << name;
  // Reached by name, an evaluator runs its check.
  EvalContext context;
  context.test_case.language = "go";
  EXPECT_EQ((*evaluator_by_name("python_imports"))->evaluate(context).details, "non-Python case — skipped");
}

}  // namespace
}  // namespace vorn::eval
