#pragma once
// Scorecards: the results of one case, and several cases rendered as one
// Markdown table with a line per result.

#include <string>
#include <vector>

#include "vorn-eval/src/evaluator.hpp"

namespace vorn::eval {

struct CaseScorecard {
  std::string case_name;
  std::vector<EvalResult> results;

  // At least one result, and every result passed (a skip counts as passed).
  bool all_passed() const;
  // The mean score, summed in order; 0.0 without results.
  double mean_score() const;
};

struct Scorecard {
  std::vector<CaseScorecard> cases;  // in push order

  void push(CaseScorecard scorecard) { cases.push_back(std::move(scorecard)); }
  // At least one case, and every case all_passed().
  bool all_passed() const;
  // "(no cases)\n", or the table of columns case, evaluator, pass, score and
  // details with one line per result.
  std::string table() const;
};

// The five cells of one table line: case name, evaluator, "skip"/"ok"/"FAIL",
// the score with two decimals, the details.
std::vector<std::string> scorecard_rows(const CaseScorecard& scorecard, const EvalResult& result);

}  // namespace vorn::eval
