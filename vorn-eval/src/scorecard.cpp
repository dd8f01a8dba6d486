/*
 * Aggregates evaluator results for each case and across cases, and renders them through
 * render_markdown_table with one row per result, in case push order and then result order.
 */
#include "vorn-eval/src/scorecard.hpp"

#include <algorithm>

#include "vorn-eval/src/markdown_table.hpp"

namespace vorn::eval {

bool CaseScorecard::all_passed() const {
  // An empty result list counts as not passed, so a case with no evaluators run never passes.
  return !results.empty() && std::all_of(results.begin(), results.end(), [](const EvalResult& r) { return r.passed; });
}

double CaseScorecard::mean_score() const {
  if (results.empty()) return 0.0;
  double sum = 0.0;
  for (const EvalResult& result : results) sum += result.score;
  // Scores 1.0, 0.5 and 0.0 sum to 1.5 and give a mean of 0.5.
  return sum / static_cast<double>(results.size());
}

bool Scorecard::all_passed() const {
  return !cases.empty() &&
         std::all_of(cases.begin(), cases.end(), [](const CaseScorecard& c) { return c.all_passed(); });
}

std::vector<std::string> scorecard_rows(const CaseScorecard& scorecard, const EvalResult& result) {
  // skipped is tested first, so a skipped result shows "skip" whatever passed holds.
  std::string verdict = result.skipped ? "skip" : result.passed ? "ok" : "FAIL";
  return {scorecard.case_name, result.evaluator, std::move(verdict), format_score(result.score), result.details};
}

std::string Scorecard::table() const {
  if (cases.empty()) return "(no cases)\n";
  // case, evaluator and details get widths of 28, 16 and 60; pass and score are given no width.
  const std::vector<TableColumn> columns = {
      {"case", 28, ColumnAlign::Left},
      {"evaluator", 16, ColumnAlign::Left},
      {"pass", std::nullopt, ColumnAlign::Left},
      {"score", std::nullopt, ColumnAlign::Right},
      {"details", 60, ColumnAlign::Left},
  };
  std::vector<std::vector<std::string>> rows;
  for (const CaseScorecard& scorecard : cases) {
    for (const EvalResult& result : scorecard.results) rows.push_back(scorecard_rows(scorecard, result));
  }
  return render_markdown_table(columns, rows);
}

}  // namespace vorn::eval
