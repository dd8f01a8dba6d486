#pragma once
// Evaluation cases: a directory holding `case.toml` (the task, the evaluators
// to run, what the answer should contain) and a `workspace` fixture.
// Loading reads files and checks that two paths exist; it runs nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vorn::eval {

// How to run a case's own command and compare its output.
struct OutputMatch {
  std::vector<std::string> run;
  std::optional<std::uint64_t> timeout_ms;
  std::vector<std::string> normalize;
  std::optional<double> epsilon;
  std::optional<std::string> extract_pattern;
};

struct MockResponse {
  std::string content;
};

struct TestCase {
  std::string name;
  std::string description;
  std::string language;
  std::string prompt;
  std::vector<std::string> evaluators;
  std::vector<std::string> expected_patterns;
  std::optional<std::string> expected_output;
  std::optional<OutputMatch> output_match;
  MockResponse mock_response;
  std::string difficulty = "L1";
  // The directory the case was loaded from, exactly as it was given.
  std::string case_dir;

  // "rust" in any mix of ASCII case, over the whole text.
  bool is_rust() const;
  // `<case_dir>/workspace`; not checked.
  std::string workspace_fixture() const;
};

// Reads `<dir>/case.toml` and checks the workspace fixture. The error is one
// text (several lines when it includes the TOML reader's report):
//   "missing case.toml in {dir}"
//   the read error's own text ("stream did not contain valid UTF-8", or the
//   system's "{} (os error {})")
//   "parse {dir}/case.toml: {report}"
//   "case {name} declares no workspace fixture at {dir}/workspace"
std::expected<TestCase, std::string> load_case_dir(const std::string& dir);

// Every subdirectory of `cases_dir` that holds a case.toml, loaded in the byte
// order of the entry names; the first failing case fails the whole call.
// Other errors: "cases dir does not exist: {}", or the listing's system error.
std::expected<std::vector<TestCase>, std::string> load_all_cases(const std::string& cases_dir);

// The `cases` folder beside the file that holds this code: in the Python
// package, the evaluation cases installed with the extension module. Nothing
// is looked up or created.
std::string default_cases_dir();

// "TestCase(name='{}', language='{}', evaluators=[...])"
std::string test_case_repr(const TestCase& test_case);

}  // namespace vorn::eval
