// The evaluator classes and the registry functions of the `eval` submodule.

#include <fmt/format.h>

#include "platform/python/binding.hpp"
#include "vorn-eval/src/evaluators.hpp"
#include "vorn-eval/src/python_classes.hpp"
#include "vorn-eval/src/python_evaluators.hpp"
#include "vorn-eval/src/registry.hpp"

namespace vorn::eval::python {

// Each Check gives EvaluatorClass its Python type name, the short name used in the constructor's
// docstring, the evaluator name it reports, and a `run` that forwards to the evaluate function.
#define VORN_EVAL_CHECK(Shown, evaluator_name, function)                          \
  struct Shown##Check {                                                           \
    static constexpr const char* short_name = #Shown;                             \
    static constexpr const char* qualified_name = "vorn_agent._vorn_agent.eval." #Shown; \
    static constexpr std::string_view evaluator = evaluator_name;                 \
    static EvalResult run(const EvalContext& context) { return function(context); } \
  };

// Only these five checks become Python classes.
VORN_EVAL_CHECK(DiffNonemptyEvaluator, kDiffNonempty, evaluate_diff_nonempty)
VORN_EVAL_CHECK(DiffAppliesEvaluator, kDiffApplies, evaluate_diff_applies)
VORN_EVAL_CHECK(RustCompilesEvaluator, kRustCompiles, evaluate_rust_compiles)
VORN_EVAL_CHECK(TestsPassEvaluator, kTestsPass, evaluate_tests_pass)
VORN_EVAL_CHECK(PatternMatchEvaluator, kPatternMatch, evaluate_pattern_match)

#undef VORN_EVAL_CHECK

namespace {

template <class Check>
struct EvaluatorMembers {
  static py::Result<NoState> make() { return NoState{}; }
  // Reports the evaluator constant, for example "diff_nonempty" for DiffNonemptyEvaluator, not the
  // class name.
  static std::string name(const NoState&) { return std::string(Check::evaluator); }
  // The NoState instance is ignored. The check runs on the held context, and its result becomes a
  // new Python EvalResult.
  static py::New<EvalResultClass> evaluate(const NoState&, py::Held<EvalContextClass> ctx) {
    return {Check::run(ctx.value())};
  }
};

// Lists the names in the order default_evaluators yields them.
std::vector<std::string> default_evaluator_names() {
  std::vector<std::string> names;
  for (const EvaluatorHandle& evaluator : default_evaluators()) names.emplace_back(evaluator->name());
  return names;
}

bool evaluator_known(std::string_view name) { return evaluator_by_name(name).has_value(); }

}  // namespace

template <class Check>
void EvaluatorClass<Check>::describe(py::ClassBuilder<EvaluatorClass>& c) {
  using M = EvaluatorMembers<Check>;
  // The constructor takes no arguments.
  c.template constructor<&M::make>({}, fmt::format("Python wrapper for `{}`.", Check::short_name));
  c.template method<&M::name>("name");
  c.template method<&M::evaluate>("evaluate", {"ctx"});
}

py::Status add_evaluator_classes(const py::Submodule& module) {
  // Adds the classes in the order the header states.
  return py::add_classes<EvaluatorClass<DiffNonemptyEvaluatorCheck>, EvaluatorClass<DiffAppliesEvaluatorCheck>,
                         EvaluatorClass<RustCompilesEvaluatorCheck>, EvaluatorClass<TestsPassEvaluatorCheck>,
                         EvaluatorClass<PatternMatchEvaluatorCheck>>(module);
}

py::Status add_registry_functions(const py::Submodule& module) {
  return py::add_functions(module, {
    py::function<&default_evaluator_names>("default_evaluator_names"),
    py::function<&evaluator_known>("evaluator_known", {"name"}),
  });
}

}  // namespace vorn::eval::python
