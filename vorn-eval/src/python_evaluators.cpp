// The evaluator classes and the registry functions of the `eval` submodule.

#include <fmt/format.h>

#include "platform/python/binding.hpp"
#include "vorn-eval/src/evaluators.hpp"
#include "vorn-eval/src/python_classes.hpp"
#include "vorn-eval/src/python_evaluators.hpp"
#include "vorn-eval/src/registry.hpp"

namespace vorn::eval::python {

#define VORN_EVAL_CHECK(Shown, evaluator_name, function)                          \
  struct Shown##Check {                                                           \
    static constexpr const char* short_name = #Shown;                             \
    static constexpr const char* qualified_name = "vorn_agent._vorn_agent.eval." #Shown; \
    static constexpr std::string_view evaluator = evaluator_name;                 \
    static EvalResult run(const EvalContext& context) { return function(context); } \
  };

VORN_EVAL_CHECK(DiffNonemptyEvaluator, kDiffNonempty, evaluate_diff_nonempty)
VORN_EVAL_CHECK(DiffAppliesEvaluator, kDiffApplies, evaluate_diff_applies)
VORN_EVAL_CHECK(RustCompilesEvaluator, kRustCompiles, evaluate_rust_compiles)
VORN_EVAL_CHECK(TestsPassEvaluator, kTestsPass, evaluate_tests_pass)
VORN_EVAL_CHECK(PatternMatchEvaluator, kPatternMatch, evaluate_pattern_match)

#undef VORN_EVAL_CHECK

namespace {

template <class Check>
struct EvaluatorMembers {
  static constexpr py::Signature new_sig{Check::short_name, "__new__", {}};
  static constexpr py::Signature name_sig{Check::short_name, "name", {}};
  static constexpr py::Param evaluate_params[] = {{"ctx"}};
  static constexpr py::Signature evaluate_sig{Check::short_name, "evaluate", evaluate_params};

  static py::Result<NoState> make() { return NoState{}; }
  static std::string name(const NoState&) { return std::string(Check::evaluator); }
  static py::New<EvalResultClass> evaluate(const NoState&, py::Held<EvalContextClass> ctx) {
    return {Check::run(ctx.value())};
  }
};

constexpr py::Signature default_names_sig{nullptr, "default_evaluator_names", {}};
std::vector<std::string> default_evaluator_names() {
  std::vector<std::string> names;
  for (const EvaluatorHandle& evaluator : default_evaluators()) names.emplace_back(evaluator->name());
  return names;
}

constexpr py::Param known_params[] = {{"name"}};
constexpr py::Signature known_sig{nullptr, "evaluator_known", known_params};
bool evaluator_known(std::string_view name) { return evaluator_by_name(name).has_value(); }

}  // namespace

template <class Check>
void EvaluatorClass<Check>::describe(py::ClassBuilder<EvaluatorClass>& c) {
  using M = EvaluatorMembers<Check>;
  c.template constructor<M::new_sig, &M::make>(fmt::format("Python wrapper for `{}`.", Check::short_name));
  c.template method<M::name_sig, &M::name>("");
  c.template method<M::evaluate_sig, &M::evaluate>("");
}

template <class Check>
static py::Status add_evaluator_class(PyObject* module) {
  return py::add_class<EvaluatorClass<Check>>(module);
}

py::Status add_evaluator_classes(PyObject* module) {
  for (auto add : {&add_evaluator_class<DiffNonemptyEvaluatorCheck>, &add_evaluator_class<DiffAppliesEvaluatorCheck>,
                   &add_evaluator_class<RustCompilesEvaluatorCheck>, &add_evaluator_class<TestsPassEvaluatorCheck>,
                   &add_evaluator_class<PatternMatchEvaluatorCheck>}) {
    if (auto added = add(module); !added) return added;
  }
  return {};
}

py::Status add_registry_functions(PyObject* module) {
  PyMethodDef* functions[] = {
      &py::function_def<default_names_sig, &default_evaluator_names>(""),
      &py::function_def<known_sig, &evaluator_known>(""),
  };
  for (PyMethodDef* def : functions) {
    if (auto added = py::add_function(module, *def); !added) return added;
  }
  return {};
}

}  // namespace vorn::eval::python
