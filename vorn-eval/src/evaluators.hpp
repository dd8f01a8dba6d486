#pragma once
// The seven checks, each an `evaluate` of the Evaluator interface, and the
// names they report.

#include <string_view>

#include "vorn-eval/src/evaluator.hpp"

namespace vorn::eval {

inline constexpr std::string_view kDiffNonempty = "diff_nonempty";
inline constexpr std::string_view kDiffApplies = "diff_applies";
inline constexpr std::string_view kRustCompiles = "rust_compiles";
inline constexpr std::string_view kTestsPass = "tests_pass";
inline constexpr std::string_view kPatternMatch = "pattern_match";
inline constexpr std::string_view kPythonImports = "python_imports";
inline constexpr std::string_view kOutputMatches = "output_matches";

// Did the worker change anything? (reply.empty_diff, reply.diff)
EvalResult evaluate_diff_nonempty(const EvalContext& context);
// Does the worker's diff (the raw emission when it is a unified diff, else
// the captured diff) pass `git apply --check` on a throw-away copy of the
// baseline? The copy is removed on every path.
EvalResult evaluate_diff_applies(const EvalContext& context);
// `cargo check` of a Rust case's workspace.
EvalResult evaluate_rust_compiles(const EvalContext& context);
// `cargo test` of a Rust case's workspace, when src/ or tests/ holds a #[test].
EvalResult evaluate_tests_pass(const EvalContext& context);
// The share of expected patterns found in the captured diff.
EvalResult evaluate_pattern_match(const EvalContext& context);
// The case's own command, run sandboxed, its output compared with the
// expected output.
EvalResult evaluate_output_matches(const EvalContext& context);
// Whether the imports of the workspace's Python files name real modules.
EvalResult evaluate_python_imports(const EvalContext& context);

}  // namespace vorn::eval
