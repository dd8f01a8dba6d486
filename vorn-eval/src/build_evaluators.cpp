// rust_compiles and tests_pass: cargo on a Rust case's workspace.

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/fs/read.hpp"
#include "platform/fs/walk.hpp"
#include "platform/process/capture.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-eval/src/evaluators.hpp"

namespace vorn::eval {
namespace {

constexpr std::string_view kNotRust = "non-Rust case — skipped";

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The text after the last dot of a file name; a name whose only dot is its
// first character has none.
std::string_view extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Looks for "#[test]" in the .rs files below one directory, depth first,
// without following links to directories; unreadable entries are passed over.
class TestFinder : public fs::WalkVisitor {
 public:
  bool found() const { return found_; }

  fs::Flow on_file(const fs::WalkEntry& entry) override {
    if (extension(entry.name) != "rs") return fs::Flow::proceed;
    auto text = fs::read_regular_file(std::string(entry.path));
    if (!text || !text::is_valid_utf8(*text)) return fs::Flow::proceed;
    if (text->find("#[test]") == std::string::npos) return fs::Flow::proceed;
    found_ = true;
    return fs::Flow::stop;
  }
  bool pass_over_unlistable(std::string_view, fs::OsError) override { return true; }

 private:
  bool found_ = false;
};

bool has_test(const std::string& workspace) {
  for (const char* directory : {"src", "tests"}) {
    const std::string root = fs::join_path(workspace, directory);
    if (!exists(root)) continue;
    TestFinder finder;
    (void)fs::walk(root, fs::WalkOptions{.sort_by_name = false, .follow_links = false}, finder);
    if (finder.found()) return true;
  }
  return false;
}

// Runs `cargo {subcommand} --quiet --manifest-path {manifest}` with the build
// products kept inside the workspace.
EvalResult run_cargo(std::string_view evaluator, std::string_view subcommand, const std::string& workspace,
                     const std::string& manifest) {
  process::Command cargo("cargo");
  cargo.search_path = true;
  cargo.arg(subcommand).arg("--quiet").arg("--manifest-path").arg(manifest);
  cargo.environment = process::Environment::inherited();
  cargo.environment.set("CARGO_TARGET_DIR", fs::join_path(workspace, "target"));
  auto output = process::run_and_capture(cargo);
  if (!output) return EvalResult::fail(evaluator, fmt::format("invoke cargo: {}", output.error().display()));
  if (output->status.success()) return EvalResult::pass(evaluator, fmt::format("cargo {} succeeded", subcommand));
  return EvalResult::fail(evaluator, fmt::format("cargo {} failed: {}", subcommand,
                                                 text::trim(text::decode_lossy(output->standard_error))));
}

// The common start of both: the skip for other languages and the manifest check.
std::optional<EvalResult> precheck(std::string_view evaluator, const EvalContext& context, const std::string& manifest) {
  if (!context.test_case.is_rust()) return EvalResult::skip(evaluator, std::string(kNotRust));
  if (!exists(manifest)) {
    return EvalResult::fail(evaluator, fmt::format("no Cargo.toml at {}", text::decode_lossy(manifest)));
  }
  return std::nullopt;
}

}  // namespace

EvalResult evaluate_rust_compiles(const EvalContext& context) {
  const std::string manifest = fs::join_path(context.workspace, "Cargo.toml");
  if (auto early = precheck(kRustCompiles, context, manifest)) return std::move(*early);
  return run_cargo(kRustCompiles, "check", context.workspace, manifest);
}

EvalResult evaluate_tests_pass(const EvalContext& context) {
  const std::string manifest = fs::join_path(context.workspace, "Cargo.toml");
  if (auto early = precheck(kTestsPass, context, manifest)) return std::move(*early);
  if (!has_test(context.workspace)) return EvalResult::skip(kTestsPass, "no #[test] found — skipped");
  return run_cargo(kTestsPass, "test", context.workspace, manifest);
}

}  // namespace vorn::eval
