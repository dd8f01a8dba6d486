#pragma once
// Comparing a command's output with the expected output after the case's
// normalisation steps.

#include <string>
#include <string_view>
#include <vector>

#include "vorn-eval/src/test_case.hpp"

namespace vorn::eval {

struct Comparison {
  std::vector<std::string> warnings;  // one per step that was left out, in order
  bool matched = false;
};

// Applies the steps named by `output_match.normalize` ("trim",
// "collapse_whitespace", "trailing_newline", "regex_extract",
// "numeric_tolerance") to both texts in order, then compares: numerically
// within `epsilon` (default 1e-9) when a numeric_tolerance step is present
// and both texts read as numbers, else byte for byte. Unknown or unusable
// steps become warnings; this never fails.
Comparison normalize_and_compare(std::string_view actual, std::string_view expected, const OutputMatch& output_match);

}  // namespace vorn::eval
