#pragma once
// Small text forms shared by the evaluators, the scorecards and the Python
// surface.

#include <string>
#include <string_view>
#include <vector>

namespace vorn::eval {

// "{:.2}" of a score: two decimals, "NaN", "inf" and "-inf".
std::string format_score(double score);

// "[" then each text debug-quoted, separated by ", ", then "]".
std::string quoted_list(const std::vector<std::string>& texts);

// Whether `text` equals `lower` (lower-case ASCII) when its letters A to Z are
// lowered; other bytes compare as they are.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower);

}  // namespace vorn::eval
