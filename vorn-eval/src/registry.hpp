#pragma once
// The evaluators by name: a fixed table of seven, and the default set of six
// (every evaluator but output_matches, which runs only where a case names it).

#include <optional>
#include <string_view>
#include <vector>

#include "vorn-eval/src/evaluator.hpp"

namespace vorn::eval {

// The evaluator whose name is exactly `name` (byte for byte), or none.
std::optional<EvaluatorHandle> evaluator_by_name(std::string_view name);

// diff_nonempty, diff_applies, rust_compiles, tests_pass, pattern_match, python_imports.
std::vector<EvaluatorHandle> default_evaluators();

}  // namespace vorn::eval
