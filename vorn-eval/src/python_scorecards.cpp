// The scorecards and the run settings record of the `eval` submodule.

#include <cstddef>

#include "platform/python/binding.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-eval/src/python_classes.hpp"

namespace vorn::eval::python {
namespace {

using py::Param;
using py::Signature;

// The results argument: a sequence (not a str) of EvalResult instances, copied.
using ResultsArgument = std::vector<py::Held<EvalResultClass>>;

std::vector<EvalResult> copies_of(const ResultsArgument& results) {
  std::vector<EvalResult> copies;
  copies.reserve(results.size());
  for (const auto& result : results) copies.push_back(result.value());
  return copies;
}

// ----- CaseScorecard -----

constexpr Param case_scorecard_params[] = {{"case_name"}, {"results"}};
constexpr Signature case_scorecard_sig{"CaseScorecard", "__new__", case_scorecard_params};
py::Result<CaseScorecard> case_scorecard_new(std::string case_name, ResultsArgument results) {
  return CaseScorecard{std::move(case_name), copies_of(results)};
}
std::string case_scorecard_name(const CaseScorecard& s) { return s.case_name; }
std::vector<py::New<EvalResultClass>> case_scorecard_results(const CaseScorecard& s) {
  std::vector<py::New<EvalResultClass>> results;
  results.reserve(s.results.size());
  for (const EvalResult& result : s.results) results.push_back({result});
  return results;
}
constexpr Signature case_all_passed_sig{"CaseScorecard", "all_passed", {}};
bool case_scorecard_all_passed(const CaseScorecard& s) { return s.all_passed(); }
constexpr Signature mean_score_sig{"CaseScorecard", "mean_score", {}};
double case_scorecard_mean_score(const CaseScorecard& s) { return s.mean_score(); }

// ----- Scorecard -----

constexpr Signature scorecard_sig{"Scorecard", "__new__", {}};
py::Result<Scorecard> scorecard_new() { return Scorecard{}; }
constexpr Param push_params[] = {{"case_name"}, {"results"}};
constexpr Signature push_sig{"Scorecard", "push", push_params};
py::None scorecard_push(Scorecard& s, std::string case_name, ResultsArgument results) {
  s.push(CaseScorecard{std::move(case_name), copies_of(results)});
  return {};
}
std::vector<std::string> scorecard_cases(const Scorecard& s) {
  std::vector<std::string> names;
  names.reserve(s.cases.size());
  for (const CaseScorecard& c : s.cases) names.push_back(c.case_name);
  return names;
}
constexpr Signature all_passed_sig{"Scorecard", "all_passed", {}};
bool scorecard_all_passed(const Scorecard& s) { return s.all_passed(); }
constexpr Signature render_table_sig{"Scorecard", "render_table", {}};
std::string scorecard_render_table(const Scorecard& s) { return s.table(); }

// ----- RunnerConfig -----

// The receiver of a method, found from its native value: the `with_` methods
// hand back the very object they changed, so calls can be chained.
PyObject* instance_of(RunnerConfig& config) {
  static_assert(std::is_standard_layout_v<py::Instance<RunnerConfig>>);
  return reinterpret_cast<PyObject*>(reinterpret_cast<char*>(&config) - offsetof(py::Instance<RunnerConfig>, storage));
}

constexpr Param runner_params[] = {{"worker_bin"}};
constexpr Signature runner_sig{"RunnerConfig", "__new__", runner_params};
py::Result<RunnerConfig> runner_new(py::FsTextPath worker_bin) {
  RunnerConfig config;
  config.worker_bin = std::move(worker_bin.bytes);
  return config;
}
constexpr Param url_params[] = {{"url"}};
constexpr Signature with_mock_endpoint_sig{"RunnerConfig", "with_mock_endpoint", url_params};
py::Ref with_mock_endpoint(RunnerConfig& config, std::string url) {
  config.mock_endpoint = std::move(url);
  return py::Ref::borrow(instance_of(config));
}
constexpr Param model_params[] = {{"model"}};
constexpr Signature with_model_sig{"RunnerConfig", "with_model", model_params};
py::Ref with_model(RunnerConfig& config, std::string model) {
  config.model_override = std::move(model);
  return py::Ref::borrow(instance_of(config));
}
constexpr Param timeout_params[] = {{"timeout_ms"}};
constexpr Signature with_timeout_ms_sig{"RunnerConfig", "with_timeout_ms", timeout_params};
py::Ref with_timeout_ms(RunnerConfig& config, std::uint64_t timeout_ms) {
  config.set_timeout_ms(timeout_ms);
  return py::Ref::borrow(instance_of(config));
}
constexpr Param on_params[] = {{"on"}};
constexpr Signature with_coder_mode_sig{"RunnerConfig", "with_coder_mode", on_params};
py::Ref with_coder_mode(RunnerConfig& config, bool on) {
  config.coder_mode = on;
  return py::Ref::borrow(instance_of(config));
}
std::string runner_worker_bin(const RunnerConfig& c) { return text::decode_lossy(c.worker_bin); }
std::optional<std::string> runner_mock_endpoint(const RunnerConfig& c) { return c.mock_endpoint; }
std::optional<std::string> runner_model_override(const RunnerConfig& c) { return c.model_override; }
std::uint64_t runner_timeout_ms(const RunnerConfig& c) { return c.timeout_ms(); }
bool runner_coder_mode(const RunnerConfig& c) { return c.coder_mode; }

}  // namespace

void CaseScorecardClass::describe(py::ClassBuilder<CaseScorecardClass>& c) {
  c.constructor<case_scorecard_sig, &case_scorecard_new>("");
  c.getter<&case_scorecard_name>("case_name");
  c.getter<&case_scorecard_results>("results");
  c.method<case_all_passed_sig, &case_scorecard_all_passed>("");
  c.method<mean_score_sig, &case_scorecard_mean_score>("");
}

void ScorecardClass::describe(py::ClassBuilder<ScorecardClass>& c) {
  c.constructor<scorecard_sig, &scorecard_new>("");
  c.method<push_sig, &scorecard_push>("");
  c.getter<&scorecard_cases>("cases");
  c.method<all_passed_sig, &scorecard_all_passed>("");
  c.method<render_table_sig, &scorecard_render_table>(
      "Maintainers' note: the Python name stays `render_table` while the native operation is\n"
      "called `table`; the text returned is the scorecard's own display form, a Markdown table.");
}

void RunnerConfigClass::describe(py::ClassBuilder<RunnerConfigClass>& c) {
  c.constructor<runner_sig, &runner_new>("");
  c.method<with_mock_endpoint_sig, &with_mock_endpoint>("");
  c.method<with_model_sig, &with_model>("");
  c.method<with_timeout_ms_sig, &with_timeout_ms>("");
  c.method<with_coder_mode_sig, &with_coder_mode>("");
  c.getter<&runner_worker_bin>("worker_bin");
  c.getter<&runner_mock_endpoint>("mock_endpoint");
  c.getter<&runner_model_override>("model_override");
  c.getter<&runner_timeout_ms>("timeout_ms");
  c.getter<&runner_coder_mode>("coder_mode");
}

}  // namespace vorn::eval::python
