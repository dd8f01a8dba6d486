// The `eval` submodule: cases, results and contexts, evaluators, scorecards
// and the run settings record.

#include "vorn-eval/src/python_module.hpp"

#include <fmt/format.h>

#include "platform/python/binding.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-acp-worker/src/task_reply_class.hpp"
#include "vorn-eval/src/python_classes.hpp"
#include "vorn-eval/src/python_evaluators.hpp"

namespace vorn::eval::python {
namespace {

// Gives the lowercase word for a bool, used for the passed field of result_repr.
std::string_view flag_word(bool flag) { return flag ? "true" : "false"; }

// ----- MockResponse -----

py::Result<MockResponse> mock_new(std::string content) { return MockResponse{std::move(content)}; }


// ----- TestCase -----

py::Result<py::New<TestCaseClass>> case_load_dir(py::FsTextPath dir) {
  // The path arrives as raw bytes from FsTextPath; a failure is raised as RuntimeError with its
  // text prefixed by "load_dir: ".
  auto loaded = load_case_dir(dir.bytes);
  if (!loaded) return py::fail(PyExc_RuntimeError, fmt::format("load_dir: {}", loaded.error()));
  return py::New<TestCaseClass>{std::move(*loaded)};
}

// Returns a fresh Python TestCase for each case that load_all_cases yields, in that same order;
// any failing case raises RuntimeError and returns no cases.
py::Result<std::vector<py::New<TestCaseClass>>> case_load_all(py::FsTextPath cases_dir) {
  auto loaded = load_all_cases(cases_dir.bytes);
  if (!loaded) return py::fail(PyExc_RuntimeError, fmt::format("load_all: {}", loaded.error()));
  std::vector<py::New<TestCaseClass>> cases;
  cases.reserve(loaded->size());
  // Each native case is moved into its new Python instance, so the loaded vector is left holding
  // moved-from values.
  for (TestCase& one : *loaded) cases.push_back(py::New<TestCaseClass>{std::move(one)});
  return cases;
}

// Paths are held as raw bytes and decoded lossily only for Python, so a path with invalid UTF-8
// reads back altered and cannot be passed back unchanged.
std::string case_default_cases_dir() { return text::decode_lossy(default_cases_dir()); }

std::string case_case_dir(const TestCase& c) { return text::decode_lossy(c.case_dir); }

std::string case_workspace_fixture(const TestCase& c) { return text::decode_lossy(c.workspace_fixture()); }
bool case_is_rust(const TestCase& c) { return c.is_rust(); }


// ----- EvalResult -----

py::Result<EvalResult> result_new(std::string evaluator, bool passed, double score, std::string details) {
  // The score is taken as given: nothing here ties it to passed or bounds its range, and the fifth
  // field is always false for a result built this way.
  return EvalResult{std::move(evaluator), passed, score, std::move(details), false};
}

// Both class methods return a new Python EvalResult instance, leaving the choice of passed and
// score to EvalResult::pass and EvalResult::fail.
py::New<EvalResultClass> result_pass(std::string evaluator, std::string details) {
  return {EvalResult::pass(evaluator, std::move(details))};
}
py::New<EvalResultClass> result_fail(std::string evaluator, std::string details) {
  return {EvalResult::fail(evaluator, std::move(details))};
}

// The repr leaves out details, and the score goes through format_score, so 0.5 shows as 0.50 and a
// NaN score shows as NaN.
std::string result_repr(const EvalResult& r) {
  return fmt::format("EvalResult(evaluator='{}', passed={}, score={})", r.evaluator, flag_word(r.passed),
                     format_score(r.score));
}


// ----- EvalContext -----

py::Result<EvalContext> context_new(py::Held<TestCaseClass> test_case, py::FsTextPath workspace,
                                    py::FsTextPath baseline, py::Held<acp_worker::TaskReplyClass> reply) {
  // The case and the reply are taken from their Python holders; workspace and baseline stay raw
  // bytes and are decoded only when read through the getters below.
  return EvalContext{test_case.value(), std::move(workspace.bytes), std::move(baseline.bytes), reply.value()};
}

std::string context_workspace(const EvalContext& c) { return text::decode_lossy(c.workspace); }
std::string context_baseline(const EvalContext& c) { return text::decode_lossy(c.baseline); }


}  // namespace

// ----- class member tables -----

void MockResponseClass::describe(py::ClassBuilder<MockResponseClass>& c) {
  c.constructor<&mock_new>({"content"}, "");
  c.member<&MockResponse::content>("content");
}

// The load_all docstring's "sorted by case name" describes the order of the directory entry names,
// since load_all_cases loads cases in the byte order of those names.
void TestCaseClass::describe(py::ClassBuilder<TestCaseClass>& c) {
  c.class_method<&case_load_dir>("load_dir", {"dir"}, "Load a test case from `dir/case.toml`.");
  c.class_method<&case_load_all>("load_all", {"cases_dir"}, "Load every case under `cases_dir/`. Sorted by case name.");
  c.class_method<&case_default_cases_dir>(
      "default_cases_dir", {},
      "The conventional `cases` directory beside the evaluation component's sources, kept for parity\n"
      "with the native interface. In an installed package this points into the build tree and is\n"
      "rarely useful.");
  // Each member binding exposes a TestCase field directly as a Python attribute under the same
  // name.
  c.member<&TestCase::name>("name");
  c.member<&TestCase::expected_output>("expected_output",
                                       "The `output_matches` expected stdout (#957), if the case declares one.");
  c.member<&TestCase::description>("description");
  c.member<&TestCase::language>("language");
  c.member<&TestCase::prompt>("prompt");
  c.member<&TestCase::evaluators>("evaluators");
  c.member<&TestCase::expected_patterns>("expected_patterns");
  // mock_response is exposed as a MockResponseClass instance rather than as a plain string.
  c.member<&TestCase::mock_response, MockResponseClass>("mock_response");
  // case_dir has only a getter, so from Python it is a read-only, lossily decoded string.
  c.getter<&case_case_dir>("case_dir");
  c.method<&case_workspace_fixture>("workspace_fixture");
  c.method<&case_is_rust>("is_rust");
  c.repr<&test_case_repr>();
}

void EvalResultClass::describe(py::ClassBuilder<EvalResultClass>& c) {
  c.constructor<&result_new>({"evaluator", "passed", "score", "details"}, "");
  // The Python name carries a trailing underscore because pass is a Python keyword.
  c.class_method<&result_pass>("pass_", {"evaluator", "details"});
  c.class_method<&result_fail>("fail", {"evaluator", "details"});
  c.member<&EvalResult::evaluator>("evaluator");
  c.member<&EvalResult::passed>("passed");
  c.member<&EvalResult::score>("score");
  c.member<&EvalResult::details>("details");
  c.repr<&result_repr>();
}

void EvalContextClass::describe(py::ClassBuilder<EvalContextClass>& c) {
  // The Python argument and attribute are called case, but both map to the test_case field.
  c.constructor<&context_new>({"case", "workspace", "baseline", "reply"}, "");
  c.member<&EvalContext::test_case, TestCaseClass>("case");
  c.getter<&context_workspace>("workspace");
  c.getter<&context_baseline>("baseline");
  c.member<&EvalContext::reply, acp_worker::TaskReplyClass>("reply");
}

}  // namespace vorn::eval::python

namespace vorn::py_modules {

py::Status add_eval_submodule(PyObject* top) {
  using namespace vorn::eval::python;
  auto module = py::new_submodule<py::RuntimeError>("eval");
  if (!module) return std::unexpected(std::move(module.error()));
  // Registration runs in a fixed order: these classes, then the evaluator classes, then
  // RunnerConfig, then the registry functions; the first failure returns at once.
  auto added = py::add_classes<MockResponseClass, TestCaseClass, EvalResultClass, CaseScorecardClass, ScorecardClass,
                               EvalContextClass>(*module);
  if (!added) return added;
  added = add_evaluator_classes(*module);
  if (!added) return added;
  added = py::add_classes<RunnerConfigClass>(*module);
  if (!added) return added;
  added = add_registry_functions(*module);
  if (!added) return added;
  // The submodule is attached to the top module only after every addition succeeded, so a failure
  // leaves no partial eval attribute on it.
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
