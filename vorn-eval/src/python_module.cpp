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

using py::Param;
using py::Signature;

std::string_view flag_word(bool flag) { return flag ? "true" : "false"; }

// ----- MockResponse -----

constexpr Param mock_params[] = {{"content"}};
constexpr Signature mock_sig{"MockResponse", "__new__", mock_params};
py::Result<MockResponse> mock_new(std::string content) { return MockResponse{std::move(content)}; }
std::string mock_content(const MockResponse& mock) { return mock.content; }


// ----- TestCase -----

constexpr Param load_dir_params[] = {{"dir"}};
constexpr Signature load_dir_sig{"TestCase", "load_dir", load_dir_params};
py::Result<py::New<TestCaseClass>> case_load_dir(py::FsTextPath dir) {
  auto loaded = load_case_dir(dir.bytes);
  if (!loaded) return py::fail(PyExc_RuntimeError, fmt::format("load_dir: {}", loaded.error()));
  return py::New<TestCaseClass>{std::move(*loaded)};
}

constexpr Param load_all_params[] = {{"cases_dir"}};
constexpr Signature load_all_sig{"TestCase", "load_all", load_all_params};
py::Result<std::vector<py::New<TestCaseClass>>> case_load_all(py::FsTextPath cases_dir) {
  auto loaded = load_all_cases(cases_dir.bytes);
  if (!loaded) return py::fail(PyExc_RuntimeError, fmt::format("load_all: {}", loaded.error()));
  std::vector<py::New<TestCaseClass>> cases;
  cases.reserve(loaded->size());
  for (TestCase& one : *loaded) cases.push_back(py::New<TestCaseClass>{std::move(one)});
  return cases;
}

constexpr Signature default_dir_sig{"TestCase", "default_cases_dir", {}};
std::string case_default_cases_dir() { return text::decode_lossy(default_cases_dir()); }

std::string case_name(const TestCase& c) { return c.name; }
std::optional<std::string> case_expected_output(const TestCase& c) { return c.expected_output; }
std::string case_description(const TestCase& c) { return c.description; }
std::string case_language(const TestCase& c) { return c.language; }
std::string case_prompt(const TestCase& c) { return c.prompt; }
std::vector<std::string> case_evaluators(const TestCase& c) { return c.evaluators; }
std::vector<std::string> case_expected_patterns(const TestCase& c) { return c.expected_patterns; }
py::New<MockResponseClass> case_mock_response(const TestCase& c) { return {c.mock_response}; }
std::string case_case_dir(const TestCase& c) { return text::decode_lossy(c.case_dir); }

constexpr Signature workspace_fixture_sig{"TestCase", "workspace_fixture", {}};
std::string case_workspace_fixture(const TestCase& c) { return text::decode_lossy(c.workspace_fixture()); }
constexpr Signature is_rust_sig{"TestCase", "is_rust", {}};
bool case_is_rust(const TestCase& c) { return c.is_rust(); }


// ----- EvalResult -----

constexpr Param result_params[] = {{"evaluator"}, {"passed"}, {"score"}, {"details"}};
constexpr Signature result_sig{"EvalResult", "__new__", result_params};
py::Result<EvalResult> result_new(std::string evaluator, bool passed, double score, std::string details) {
  return EvalResult{std::move(evaluator), passed, score, std::move(details), false};
}

constexpr Param verdict_params[] = {{"evaluator"}, {"details"}};
constexpr Signature pass_sig{"EvalResult", "pass_", verdict_params};
py::New<EvalResultClass> result_pass(std::string evaluator, std::string details) {
  return {EvalResult::pass(evaluator, std::move(details))};
}
constexpr Signature fail_sig{"EvalResult", "fail", verdict_params};
py::New<EvalResultClass> result_fail(std::string evaluator, std::string details) {
  return {EvalResult::fail(evaluator, std::move(details))};
}

std::string result_evaluator(const EvalResult& r) { return r.evaluator; }
bool result_passed(const EvalResult& r) { return r.passed; }
double result_score(const EvalResult& r) { return r.score; }
std::string result_details(const EvalResult& r) { return r.details; }
std::string result_repr(const EvalResult& r) {
  return fmt::format("EvalResult(evaluator='{}', passed={}, score={})", r.evaluator, flag_word(r.passed),
                     format_score(r.score));
}


// ----- EvalContext -----

constexpr Param context_params[] = {{"case"}, {"workspace"}, {"baseline"}, {"reply"}};
constexpr Signature context_sig{"EvalContext", "__new__", context_params};
py::Result<EvalContext> context_new(py::Held<TestCaseClass> test_case, py::FsTextPath workspace,
                                    py::FsTextPath baseline, py::Held<acp_worker::TaskReplyClass> reply) {
  return EvalContext{test_case.value(), std::move(workspace.bytes), std::move(baseline.bytes), reply.value()};
}

py::New<TestCaseClass> context_case(const EvalContext& c) { return {c.test_case}; }
std::string context_workspace(const EvalContext& c) { return text::decode_lossy(c.workspace); }
std::string context_baseline(const EvalContext& c) { return text::decode_lossy(c.baseline); }
py::New<acp_worker::TaskReplyClass> context_reply(const EvalContext& c) { return {c.reply}; }


}  // namespace

// ----- class member tables -----

void MockResponseClass::describe(py::ClassBuilder<MockResponseClass>& c) {
  c.constructor<mock_sig, &mock_new>("");
  c.getter<&mock_content>("content");
}

void TestCaseClass::describe(py::ClassBuilder<TestCaseClass>& c) {
  c.class_method<load_dir_sig, &case_load_dir>("Load a test case from `dir/case.toml`.");
  c.class_method<load_all_sig, &case_load_all>("Load every case under `cases_dir/`. Sorted by case name.");
  c.class_method<default_dir_sig, &case_default_cases_dir>(
      "The conventional `cases` directory beside the evaluation component's sources, kept for parity\n"
      "with the native interface. In an installed package this points into the build tree and is\n"
      "rarely useful.");
  c.getter<&case_name>("name");
  c.getter<&case_expected_output>("expected_output",
                                  "The `output_matches` expected stdout (#957), if the case declares one.");
  c.getter<&case_description>("description");
  c.getter<&case_language>("language");
  c.getter<&case_prompt>("prompt");
  c.getter<&case_evaluators>("evaluators");
  c.getter<&case_expected_patterns>("expected_patterns");
  c.getter<&case_mock_response>("mock_response");
  c.getter<&case_case_dir>("case_dir");
  c.method<workspace_fixture_sig, &case_workspace_fixture>("");
  c.method<is_rust_sig, &case_is_rust>("");
  c.repr<&test_case_repr>();
}

void EvalResultClass::describe(py::ClassBuilder<EvalResultClass>& c) {
  c.constructor<result_sig, &result_new>("");
  c.class_method<pass_sig, &result_pass>("");
  c.class_method<fail_sig, &result_fail>("");
  c.getter<&result_evaluator>("evaluator");
  c.getter<&result_passed>("passed");
  c.getter<&result_score>("score");
  c.getter<&result_details>("details");
  c.repr<&result_repr>();
}

void EvalContextClass::describe(py::ClassBuilder<EvalContextClass>& c) {
  c.constructor<context_sig, &context_new>("");
  c.getter<&context_case>("case");
  c.getter<&context_workspace>("workspace");
  c.getter<&context_baseline>("baseline");
  c.getter<&context_reply>("reply");
}

}  // namespace vorn::eval::python

namespace vorn::py_modules {

py::Status add_eval_submodule(PyObject* top) {
  using namespace vorn::eval::python;
  auto module = py::new_module("eval");
  if (!module) return std::unexpected(std::move(module.error()));
  PyObject* m = module->get();
  if (auto added = py::add_class<MockResponseClass>(m); !added) return added;
  if (auto added = py::add_class<TestCaseClass>(m); !added) return added;
  if (auto added = py::add_class<EvalResultClass>(m); !added) return added;
  if (auto added = py::add_class<CaseScorecardClass>(m); !added) return added;
  if (auto added = py::add_class<ScorecardClass>(m); !added) return added;
  if (auto added = py::add_class<EvalContextClass>(m); !added) return added;
  if (auto added = add_evaluator_classes(m); !added) return added;
  if (auto added = py::add_class<RunnerConfigClass>(m); !added) return added;
  if (auto added = add_registry_functions(m); !added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
