// The scorecards and the run settings record of the `eval` submodule.

#include "platform/python/binding.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-eval/src/python_classes.hpp"

namespace vorn::eval::python {
namespace {

// The results argument: a sequence (not a str) of EvalResult instances, copied.
using ResultsArgument = std::vector<py::Held<EvalResultClass>>;

// Each held result is copied into a native vector, so later changes to the Python EvalResult
// objects do not reach the scorecard.
std::vector<EvalResult> copies_of(const ResultsArgument& results) {
  std::vector<EvalResult> copies;
  copies.reserve(results.size());
  for (const auto& result : results) copies.push_back(result.value());
  return copies;
}

// ----- CaseScorecard -----

py::Result<CaseScorecard> case_scorecard_new(std::string case_name, ResultsArgument results) {
  // The case name is moved in, and the results are copied out of their Python holders through
  // copies_of.
  return CaseScorecard{std::move(case_name), copies_of(results)};
}
bool case_scorecard_all_passed(const CaseScorecard& s) { return s.all_passed(); }
double case_scorecard_mean_score(const CaseScorecard& s) { return s.mean_score(); }

// ----- Scorecard -----

py::Result<Scorecard> scorecard_new() { return Scorecard{}; }
// Adds one case at the end, in push order; a repeated case name becomes a separate entry, and the
// call returns None.
py::None scorecard_push(Scorecard& s, std::string case_name, ResultsArgument results) {
  s.push(CaseScorecard{std::move(case_name), copies_of(results)});
  return {};
}
// Builds a fresh list of case names on each access, so the CaseScorecard entries themselves cannot
// be reached or changed through this attribute.
std::vector<std::string> scorecard_cases(const Scorecard& s) {
  std::vector<std::string> names;
  names.reserve(s.cases.size());
  for (const CaseScorecard& c : s.cases) names.push_back(c.case_name);
  return names;
}
bool scorecard_all_passed(const Scorecard& s) { return s.all_passed(); }
std::string scorecard_render_table(const Scorecard& s) { return s.table(); }

// ----- RunnerConfig -----

py::Result<RunnerConfig> runner_new(py::FsTextPath worker_bin) {
  // Only worker_bin is set here; the rest keep the struct defaults: a 60-second timeout, no mock
  // endpoint, no model override and coder mode off.
  RunnerConfig config;
  config.worker_bin = std::move(worker_bin.bytes);
  return config;
}
void with_mock_endpoint(RunnerConfig& config, std::string url) { config.mock_endpoint = std::move(url); }
void with_model(RunnerConfig& config, std::string model) { config.model_override = std::move(model); }
// The timeout is split into whole seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns,
// and timeout_ms reads back 1500.
void with_timeout_ms(RunnerConfig& config, std::uint64_t timeout_ms) { config.set_timeout_ms(timeout_ms); }
void with_coder_mode(RunnerConfig& config, bool on) { config.coder_mode = on; }
std::string runner_worker_bin(const RunnerConfig& c) { return text::decode_lossy(c.worker_bin); }
std::uint64_t runner_timeout_ms(const RunnerConfig& c) { return c.timeout_ms(); }

}  // namespace

void CaseScorecardClass::describe(py::ClassBuilder<CaseScorecardClass>& c) {
  c.constructor<&case_scorecard_new>({"case_name", "results"}, "");
  c.member<&CaseScorecard::case_name>("case_name");
  c.member<&CaseScorecard::results, EvalResultClass>("results");
  c.method<&case_scorecard_all_passed>("all_passed");
  c.method<&case_scorecard_mean_score>("mean_score");
}

void ScorecardClass::describe(py::ClassBuilder<ScorecardClass>& c) {
  c.constructor<&scorecard_new>({}, "");
  c.method<&scorecard_push>("push", {"case_name", "results"});
  c.getter<&scorecard_cases>("cases");
  c.method<&scorecard_all_passed>("all_passed");
  c.method<&scorecard_render_table>(
      "render_table", {},
      "Maintainers' note: the Python name stays `render_table` while the native operation is\n"
      "called `table`; the text returned is the scorecard's own display form, a Markdown table.");
}

void RunnerConfigClass::describe(py::ClassBuilder<RunnerConfigClass>& c) {
  c.constructor<&runner_new>({"worker_bin"}, "");
  // Each setter changes the config in place and is bound as a chaining method under its own name.
  c.chaining_method<&with_mock_endpoint>("with_mock_endpoint", {"url"});
  c.chaining_method<&with_model>("with_model", {"model"});
  c.chaining_method<&with_timeout_ms>("with_timeout_ms", {"timeout_ms"});
  c.chaining_method<&with_coder_mode>("with_coder_mode", {"on"});
  c.getter<&runner_worker_bin>("worker_bin");
  c.member<&RunnerConfig::mock_endpoint>("mock_endpoint");
  c.member<&RunnerConfig::model_override>("model_override");
  // timeout_ms is a getter rather than a member because it is computed from the seconds and
  // nanoseconds fields; with_timeout_ms is the only way to set it.
  c.getter<&runner_timeout_ms>("timeout_ms");
  c.member<&RunnerConfig::coder_mode>("coder_mode");
}

}  // namespace vorn::eval::python
