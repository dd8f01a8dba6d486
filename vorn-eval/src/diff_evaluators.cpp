// diff_nonempty and diff_applies.

#include <stdlib.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/walk.hpp"
#include "platform/process/capture.hpp"
#include "platform/text/os_error.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-acp-worker/src/diff.hpp"
#include "vorn-coder/src/emission.hpp"
#include "vorn-eval/src/copy_dir.hpp"
#include "vorn-eval/src/evaluators.hpp"

namespace vorn::eval {
namespace {

constexpr std::string_view kFence = "```";

// The emission without a surrounding code fence, or unchanged when it does
// not start with one; leading line breaks removed.
std::string unfenced(std::string_view raw) {
  std::string_view t = raw;
  while (!t.empty() && t.front() == '\n') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  std::string result;
  if (t.starts_with(kFence)) {
    std::vector<std::string_view> lines;
    while (!t.empty()) {
      const std::size_t end = t.find('\n');
      std::string_view line = t.substr(0, end);
      // Only a "\r" before a "\n" is dropped; the final line keeps any "\r" it ends with.
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
      if (end == std::string_view::npos) break;
      t.remove_prefix(end + 1);
    }
    // Drops the opening fence line together with any tag after the backticks, such as "```diff".
    lines.erase(lines.begin());
    // Example: "\n```diff\n--- a\n+++ b\n```\n" splits into "```diff", "--- a", "+++ b" and "```".
    // Both fence lines are dropped, leaving "--- a\n+++ b\n".
    if (!lines.empty() && text::trim(lines.back()) == kFence) lines.pop_back();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) result += '\n';
      result += lines[i];
    }
    result += '\n';
  } else {
    // Unfenced text keeps its trailing newlines; only leading line breaks are removed below.
    result = raw;
  }
  const std::size_t start = result.find_first_not_of("\r\n");
  // Leading "\r" and "\n" characters are both removed; text made only of these becomes empty.
  result.erase(0, start == std::string::npos ? result.size() : start);
  return result;
}

struct ChosenDiff {
  std::string text;
  std::string_view label;
};

// The raw emission is used only if, once unfenced, it looks like a unified diff; otherwise the
// captured diff is used. The label names the chosen source in the result details.
ChosenDiff choose_diff(const acp_worker::TaskReply& reply) {
  if (reply.raw_emission) {
    std::string candidate = unfenced(*reply.raw_emission);
    if (coder::looks_like_unified_diff(candidate)) {
      // The text given to git apply always ends in a newline.
      if (!candidate.ends_with('\n')) candidate += '\n';
      return {std::move(candidate), "raw emission"};
    }
  }
  return {reply.diff, "captured diff"};
}

// A new directory ".tmpXXXXXX" under TMPDIR (else /tmp), removed with
// everything in it when this goes out of scope.
class TemporaryDirectory {
 public:
  static std::expected<TemporaryDirectory, int> create() {
    const char* base = ::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = fs::join_path(base != nullptr && *base != '\0' ? base : "/tmp", ".tmpXXXXXX");
    // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the created path; on failure
    // errno is returned.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
    return TemporaryDirectory(std::move(pattern));
  }
  // The moved-from object's path is emptied, so only one destructor removes the directory.
  TemporaryDirectory(TemporaryDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  explicit TemporaryDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// git with the host's environment, minus the variables that would point it
// at another repository.
process::Command git_command(const std::string& directory) {
  process::Command command("git");
  command.search_path = true;
  command.working_directory = directory;
  command.environment = process::Environment::inherited();
  // Removing these keeps git working on the repository made in `directory` rather than on one
  // named by the host's environment.
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_PREFIX"}) {
    command.environment.remove(name);
  }
  return command;
}

EvalResult fail(std::string details) { return EvalResult::fail(kDiffApplies, std::move(details)); }

EvalResult check_in(const std::string& directory, const ChosenDiff& diff) {
  process::Command init = git_command(directory);
  init.arg("init").arg("-q").arg("-b").arg("main");
  auto initialised = process::run_and_capture(init);
  if (!initialised) return fail(fmt::format("git init: {}", initialised.error().display()));
  if (!initialised->status.success()) {
    return fail(fmt::format("git init: git init failed: {}", text::decode_lossy(initialised->standard_error)));
  }

  process::Command apply = git_command(directory);
  // --check only tests whether the patch applies and leaves files unchanged; --ignore-space-change
  // tolerates differing amounts of white space in context lines.
  apply.arg("apply").arg("--check").arg("--ignore-space-change");
  apply.pipe_stdin = true;
  auto child = process::spawn(apply);
  if (!child) return fail(fmt::format("spawn git apply: {}", child.error().display()));
  // A git that stopped reading is killed and reaped with `child`.
  if (auto wrote = process::write_stdin(*child, diff.text); !wrote) {
    return fail(fmt::format("write diff to git apply: {}", wrote.error().display()));
  }
  // Closing stdin marks the end of the diff, so git can finish reading and exit.
  child->close_stdin();
  std::string standard_output;
  std::string standard_error;
  // Both pipes are read to their end before waiting, so git cannot block on a full pipe while this
  // waits for it to exit.
  if (auto drained = process::drain(*child, standard_output, standard_error); !drained) {
    return fail(fmt::format("git apply wait: {}", drained.error().display()));
  }
  auto status = child->wait();
  if (!status) return fail(fmt::format("git apply wait: {}", status.error().display()));
  if (status->success()) return EvalResult::pass(kDiffApplies, fmt::format("git apply --check accepted the {}", diff.label));
  return fail(fmt::format("git apply --check rejected the {}: {}", diff.label,
                          text::trim(text::decode_lossy(standard_error))));
}

}  // namespace

EvalResult evaluate_diff_nonempty(const EvalContext& context) {
  const acp_worker::TaskReply& reply = context.reply;
  // Either the reply's empty flag or diff text judged empty counts as no edits.
  if (reply.empty_diff || acp_worker::is_empty_diff_text(reply.diff)) {
    return EvalResult::fail(kDiffNonempty, "captured diff is empty (worker produced no edits)");
  }
  return EvalResult::pass(kDiffNonempty, fmt::format("captured {} bytes of diff", reply.diff.size()));
}

EvalResult evaluate_diff_applies(const EvalContext& context) {
  const ChosenDiff diff = choose_diff(context.reply);
  // A diff of only white space fails before any directory is made.
  if (text::trim(diff.text).empty()) return fail("no diff to apply");
  auto directory = TemporaryDirectory::create();
  if (!directory) return fail(fmt::format("tempdir: {}", text::os_error_text(directory.error())));
  // The check runs against a copy of the untouched baseline, which is removed when `directory`
  // goes out of scope after check_in returns.
  if (auto copied = copy_dir_recursive(context.baseline, directory->path()); !copied) {
    return fail(fmt::format("copy baseline: copy {} -> {}: {}", text::decode_lossy(context.baseline),
                            text::decode_lossy(directory->path()), copied.error()));
  }
  return check_in(directory->path(), diff);
}

}  // namespace vorn::eval
