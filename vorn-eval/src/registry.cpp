/*
 * Maps evaluator names to their check functions, wrapping each one in a FunctionEvaluator held in
 * a static table built on first use. evaluator_by_name scans that table in order, and every call
 * returns a handle to the same shared instance. default_evaluators returns the leading
 * kDefaultCount entries, so the order of the table decides which evaluators form the default set.
 */
#include "vorn-eval/src/registry.hpp"

#include <array>

#include "vorn-eval/src/evaluators.hpp"

namespace vorn::eval {
namespace {

// An evaluator that is one of the plain check functions under its name.
class FunctionEvaluator final : public Evaluator {
 public:
  FunctionEvaluator(std::string_view name, EvalResult (*check)(const EvalContext&)) : name_(name), check_(check) {}
  std::string_view name() const override { return name_; }
  EvalResult evaluate(const EvalContext& context) const override { return check_(context); }

 private:
  // Holds a view of the name it was given, so the text behind that name must outlive the
  // evaluator.
  std::string_view name_;
  EvalResult (*check_)(const EvalContext&);
};

// The seven, the default set first in its order.
const std::array<EvaluatorHandle, 7>& all_evaluators() {
  static const std::array<EvaluatorHandle, 7> table = {
      std::make_shared<FunctionEvaluator>(kDiffNonempty, &evaluate_diff_nonempty),
      std::make_shared<FunctionEvaluator>(kDiffApplies, &evaluate_diff_applies),
      std::make_shared<FunctionEvaluator>(kRustCompiles, &evaluate_rust_compiles),
      std::make_shared<FunctionEvaluator>(kTestsPass, &evaluate_tests_pass),
      std::make_shared<FunctionEvaluator>(kPatternMatch, &evaluate_pattern_match),
      std::make_shared<FunctionEvaluator>(kPythonImports, &evaluate_python_imports),
      std::make_shared<FunctionEvaluator>(kOutputMatches, &evaluate_output_matches),
  };
  return table;
}

// Counts the first six table entries, so output_matches must stay last to remain outside the
// default set.
constexpr std::size_t kDefaultCount = 6;

}  // namespace

std::optional<EvaluatorHandle> evaluator_by_name(std::string_view name) {
  for (const EvaluatorHandle& evaluator : all_evaluators()) {
    // The comparison is exact, byte for byte, and the first entry that matches is returned.
    if (evaluator->name() == name) return evaluator;
  }
  return std::nullopt;
}

std::vector<EvaluatorHandle> default_evaluators() {
  const auto& all = all_evaluators();
  return {all.begin(), all.begin() + kDefaultCount};
}

}  // namespace vorn::eval
