#pragma once
// The Python classes of the `eval` submodule. Each class has one type object
// per process, so its definition is shared by the files that describe its
// members and the one that builds the submodule.

#include "platform/python/class.hpp"
#include "vorn-eval/src/evaluator.hpp"
#include "vorn-eval/src/runner_config.hpp"
#include "vorn-eval/src/scorecard.hpp"
#include "vorn-eval/src/test_case.hpp"

namespace vorn::eval::python {

#define VORN_EVAL_CLASS(Shown, NativeType, borrow)                             \
  struct Shown##Class {                                                        \
    using Native = NativeType;                                                 \
    static constexpr const char* name = "vorn_agent._vorn_agent.eval." #Shown; \
    static constexpr bool borrow_checked = borrow;                             \
    static void describe(py::ClassBuilder<Shown##Class>& c);                   \
  };

VORN_EVAL_CLASS(MockResponse, MockResponse, false)
VORN_EVAL_CLASS(TestCase, TestCase, false)
VORN_EVAL_CLASS(EvalResult, EvalResult, false)
VORN_EVAL_CLASS(CaseScorecard, CaseScorecard, false)
VORN_EVAL_CLASS(Scorecard, Scorecard, true)
VORN_EVAL_CLASS(EvalContext, EvalContext, false)
VORN_EVAL_CLASS(RunnerConfig, RunnerConfig, true)

#undef VORN_EVAL_CLASS

// The evaluator classes hold nothing; each runs its check directly.
struct NoState {};

template <class Check>
struct EvaluatorClass {
  using Native = NoState;
  static constexpr const char* name = Check::qualified_name;
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<EvaluatorClass>& c);
};

struct DiffNonemptyCheck;
struct DiffAppliesCheck;
struct RustCompilesCheck;
struct TestsPassCheck;
struct PatternMatchCheck;

}  // namespace vorn::eval::python
