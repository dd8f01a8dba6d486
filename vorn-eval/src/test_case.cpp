#include "vorn-eval/src/test_case.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/loaded_from.hpp"
#include "platform/fs/path.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/fs/read.hpp"
#include "platform/fs/walk.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/os_error.hpp"
#include "platform/text/utf8.hpp"
#include "platform/toml/read_error.hpp"
#include "platform/toml/span.hpp"
#include "vorn-core/src/config/engine/budget.hpp"
#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/file_record.hpp"
#include "vorn-eval/src/texts.hpp"

namespace vorn::eval {

namespace engine = core::config::engine;

const engine::Record<OutputMatch>& record_of(engine::Tag<OutputMatch>) {
  using engine::field;
  static const engine::Record<OutputMatch> record{
      "OutputMatch", engine::UnknownKeys::skip,
      {
          field<&OutputMatch::run>("run"),
          field<&OutputMatch::timeout_ms>("timeout_ms"),
          field<&OutputMatch::normalize>("normalize"),
          field<&OutputMatch::epsilon>("epsilon"),
          field<&OutputMatch::extract_pattern>("extract_pattern"),
      }};
  return record;
}

const engine::Record<MockResponse>& record_of(engine::Tag<MockResponse>) {
  using engine::field;
  static const engine::Record<MockResponse> record{
      "MockResponse", engine::UnknownKeys::skip, {field<&MockResponse::content>("content").required()}};
  return record;
}

const engine::Record<TestCase>& record_of(engine::Tag<TestCase>) {
  using engine::field;
  static const engine::Record<TestCase> record{
      "TestCase", engine::UnknownKeys::skip,
      {
          field<&TestCase::name>("name").required(),
          field<&TestCase::description>("description").required(),
          field<&TestCase::language>("language").required(),
          field<&TestCase::prompt>("prompt").required(),
          field<&TestCase::evaluators>("evaluators").required(),
          field<&TestCase::expected_patterns>("expected_patterns"),
          field<&TestCase::expected_output>("expected_output"),
          field<&TestCase::output_match>("output_match"),
          field<&TestCase::mock_response>("mock_response").required(),
          field<&TestCase::difficulty>("difficulty"),
      }};
  return record;
}

namespace {

// Whether `path` can be looked up (links followed). A path the system cannot
// be given at all, one holding a NUL byte, is refused with that error's text
// rather than taken for a missing file: nothing is looked up for it.
std::expected<bool, std::string> look_up(const std::string& path) {
  const auto status = fs::posix_env().status(path);
  if (status) return true;
  if (status.error() == fs::kNulInPath) return std::unexpected(status.error().display());
  return false;
}

std::expected<std::string, std::string> read_case_file(const std::string& path) {
  auto bytes = fs::read_regular_file(path, {.cap = fs::kInputFileCap});
  if (!bytes) {
    const fs::ReadError& error = bytes.error();
    switch (error.kind) {
      case fs::ReadError::Kind::os:
        return std::unexpected(text::os_error_text(error.code));
      case fs::ReadError::Kind::not_regular:
        if (S_ISDIR(error.file_type)) return std::unexpected(text::os_error_text(EISDIR));
        return std::unexpected(fmt::format("{} is not a regular file", text::decode_lossy(path)));
      case fs::ReadError::Kind::too_large:
        return std::unexpected(fmt::format("{} is larger than {} bytes", text::decode_lossy(path), fs::kInputFileCap));
    }
  }
  if (!text::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

// Read under the same bound as a configuration file: what the case's values
// take is held to the size of its text (see config/engine/budget.hpp).
std::expected<TestCase, toml::TomlReadError> parse_case(std::string&& text) {
  const std::size_t text_size = text.size();
  auto read = core::config::read_file_record_keeping<TestCase>(std::move(text));
  // A fault of no single value (a missing key) is placed on the whole document.
  if (!read && !read.error().span()) read.error().set_span(toml::Span{0, text_size});
  return read;
}

}  // namespace

bool TestCase::is_rust() const {
  return text::equals_ignoring_ascii_case(language, "rust");
}

std::string TestCase::workspace_fixture() const { return fs::join_path(case_dir, "workspace"); }

std::expected<TestCase, std::string> load_case_dir(const std::string& dir) {
  const std::string toml_path = fs::join_path(dir, "case.toml");
  const std::string shown_dir = text::decode_lossy(dir);
  const auto found = look_up(toml_path);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(fmt::format("missing case.toml in {}", shown_dir));
  auto text = read_case_file(toml_path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = parse_case(std::move(*text));
  if (!parsed) {
    return std::unexpected(fmt::format("parse {}: {}", text::decode_lossy(toml_path), parsed.error().display()));
  }
  TestCase test_case = std::move(*parsed);
  test_case.case_dir = dir;
  const std::string fixture = test_case.workspace_fixture();
  if (!look_up(fixture).value_or(false)) {
    return std::unexpected(fmt::format("case {} declares no workspace fixture at {}", test_case.name,
                                       text::decode_lossy(fixture)));
  }
  return test_case;
}

std::expected<std::vector<TestCase>, std::string> load_all_cases(const std::string& cases_dir) {
  const auto found = look_up(cases_dir);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(fmt::format("cases dir does not exist: {}", text::decode_lossy(cases_dir)));
  fs::Env& env = fs::posix_env();
  // The cases are all kept, so their reads are bounded together: many case
  // files cannot each take the floor of one.
  const core::config::engine::ReadShare share;
  // In byte order of the names.
  const auto names = env.list_directory(cases_dir);
  if (!names) return std::unexpected(names.error().display());
  std::vector<TestCase> cases;
  for (const std::string& name : *names) {
    const std::string path = fs::join_path(cases_dir, name);
    const auto status = env.status(path);
    if (!status || status->kind != fs::FileKind::directory) continue;
    if (!look_up(fs::join_path(path, "case.toml")).value_or(false)) continue;
    auto loaded = load_case_dir(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    cases.push_back(std::move(*loaded));
  }
  return cases;
}

// The cases ship inside the Python package, in a `cases` folder beside the
// extension module (the build tree's package links it to vorn-eval/cases), so
// the default follows the module wherever it was installed or built.
std::string default_cases_dir() {
  const std::optional<std::string> module = fs::loaded_object_path(reinterpret_cast<const void*>(&default_cases_dir));
  if (!module) return "cases";
  return fs::join_path(fs::parent_path(*module, fs::ParentRule::dot_is_no_component).value_or(""), "cases");
}

std::string test_case_repr(const TestCase& test_case) {
  return fmt::format("TestCase(name='{}', language='{}', evaluators={})", test_case.name, test_case.language,
                     quoted_list(test_case.evaluators));
}

}  // namespace vorn::eval
