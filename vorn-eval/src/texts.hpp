#pragma once
// Small text forms shared by the evaluators, the scorecards and the Python
// surface.

#include <string>
#include <vector>

namespace vorn::eval {

// "{:.2}" of a score: two decimals, "NaN", "inf" and "-inf".
std::string format_score(double score);

// "[" then each text debug-quoted, separated by ", ", then "]".
std::string quoted_list(const std::vector<std::string>& texts);

}  // namespace vorn::eval
