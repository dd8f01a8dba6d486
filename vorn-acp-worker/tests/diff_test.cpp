/*
 * Tests capture_git_diff by placing a shell script named git on PATH that echoes its argument
 * vector and environment. The tests check the exact arguments and environment, how PATH and HOME
 * are passed, the single warning given for each failure, and the replacement of invalid UTF-8.
 * They also test which characters is_empty_diff_text counts as white space. The tests change the
 * process environment and working directory, restore them through ScopedEnv and a final chdir, and
 * so must not run concurrently within one process.
 */
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/diag/diag.hpp"
#include "vorn-acp-worker/src/diff.hpp"
#include "vorn-acp-worker/src/git_command.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::acp_worker {
namespace {

namespace stdfs = std::filesystem;
using testing::ScratchDir;

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into previous_ before setenv or unsetenv runs, since those calls may
  // invalidate the pointer getenv returned. A variable that was set but empty is restored as set
  // and empty.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) previous_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous_) ::setenv(name_, previous_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. Every caller passes a string
  // literal.
  const char* name_;
  std::optional<std::string> previous_;
};

// A stand-in git that prints its argument vector and the environment it was
// started with, one entry a line.
void write_fake_git(const std::string& directory) {
  stdfs::create_directories(directory);
  const std::string path = directory + "/git";
  // The script prints $0 first, so the first line is the path git was found at. After the --env--
  // marker, it turns its own NUL-separated environment from /proc into one entry per line, which
  // needs Linux's /proc.
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" --env--\ntr '\\0' '\\n' </proc/$$/environ\n";
  // Only the owner may read, write and run the script.
  stdfs::permissions(path, stdfs::perms::owner_all);
}

// Splits on newlines. A final newline adds no empty entry, "" gives no entries, and "a\n\nb" gives
// a, an empty entry and b.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(CaptureGitDiff, RunsGitWithTheHardenedArgumentsAndOnlyTheChosenEnvironment) {
  ScratchDir dir;
  write_fake_git(dir.root() + "/bin");
  // The leading empty and relative entries must be passed over before dir/bin is reached. PATH is
  // still handed to the child exactly as set here.
  const std::string path = "::relative:" + dir.root() + "/bin:/usr/bin:/bin";
  ScopedEnv path_env("PATH", path);
  // A HOME set to the empty text is still passed as "HOME=", so only whether it is set matters.
  ScopedEnv home("HOME", "");
  // The parent's GIT_DIR and LANG must not reach the child: GIT_DIR is absent from the expected
  // list, and LANG appears only as the pinned LANG=C.
  ScopedEnv git_dir("GIT_DIR", "/elsewhere");
  ScopedEnv lang("LANG", "de_DE.UTF-8");

  const std::string text = capture_git_diff(dir.root());
  // The whole list is compared, so both the argument order and the order of the environment
  // entries are fixed.
  const std::vector<std::string> expected = {
      dir.root() + "/bin/git",
      "--no-optional-locks",
      "-c", "core.fsmonitor=",
      "-c", "core.hooksPath=/dev/null",
      "-c", "core.pager=cat",
      "-c", "core.sshCommand=false",
      "-c", "core.askpass=",
      "-c", "core.editor=false",
      "-c", "protocol.ext.allow=never",
      "-c", "diff.external=",
      "diff", "--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/", "--no-relative",
      "--env--",
      "PATH=" + path,
      "HOME=",
      "LC_ALL=C",
      "LANG=C",
      "GIT_CONFIG_GLOBAL=/dev/null",
      "GIT_CONFIG_SYSTEM=/dev/null",
      "GIT_CONFIG_NOSYSTEM=1",
      "GIT_TERMINAL_PROMPT=0",
      "GIT_PAGER=cat",
  };
  EXPECT_EQ(lines(text), expected);
}

TEST(CaptureGitDiff, HomeIsPassedOnlyWhenSet) {
  ScratchDir dir;
  write_fake_git(dir.root() + "/bin");
  ScopedEnv path_env("PATH", dir.root() + "/bin:/usr/bin:/bin");
  ScopedEnv home("HOME", std::nullopt);
  const std::string text = capture_git_diff(dir.root());
  // The newline before PATH= shows that PATH is a line of its own after the marker.
  EXPECT_NE(text.find("\nPATH="), std::string::npos);
  EXPECT_EQ(text.find("HOME"), std::string::npos);
}

TEST(CaptureGitDiff, FailuresWarnAndYieldTheEmptyText) {
  ScratchDir dir;
  write_fake_git(dir.root() + "/relative/bin");
  // Relative PATH entries would resolve against the working directory, which is where
  // relative/bin/git now exists. The first case therefore fails only if the relative entry is
  // never tried.
  ASSERT_EQ(::chdir(dir.root().c_str()), 0);
  struct Case {
    std::optional<std::string> path;
    std::string workspace;
    std::string message;
    std::string field;
    std::string value_start;
  };
  // The cases are: only a relative entry holds git, PATH unset, a missing workspace reported as
  // ENOENT, and git failing outside a repository with its stderr as the field.
  const Case cases[] = {
      // Only a relative entry holds git: it is never tried.
      {"relative/bin", dir.root(), "could not invoke git diff", "error",
       "git executable not found in an absolute PATH entry"},
      {std::nullopt, dir.root(), "could not invoke git diff", "error",
       "git executable not found in an absolute PATH entry"},
      {"/usr/bin:/bin", dir.root() + "/missing", "could not invoke git diff", "error",
       "No such file or directory (os error 2)"},
      // A directory outside any repository: git itself fails.
      {"/usr/bin:/bin", dir.root(), "git diff returned non-zero status", "stderr", "warning: Not a git repository"},
  };
  for (const Case& c : cases) {
    // Each iteration builds a new ScopedEnv, so PATH is restored before the next case.
    ScopedEnv path_env("PATH", c.path);
    diag::Capture capture;
    EXPECT_EQ(capture_git_diff(c.workspace), "");
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << c.message;
    EXPECT_EQ(events[0].target, "vorn_acp_worker::diff");
    EXPECT_EQ(events[0].level, diag::Level::warn);
    EXPECT_EQ(events[0].message, c.message);
    ASSERT_EQ(events[0].fields.size(), 1u);
    EXPECT_EQ(events[0].fields[0].name, c.field);
    // rfind with position 0 tests that the value starts with value_start, since the full message
    // may go on after it.
    EXPECT_EQ(events[0].fields[0].value.rfind(c.value_start, 0), 0u) << events[0].fields[0].value;
  }
  // Moves out of the scratch directory before ScratchDir is destroyed.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(CaptureGitDiff, InvalidUtf8OutputIsReplacedWithoutWarning) {
  ScratchDir dir;
  stdfs::create_directories(dir.root() + "/bin");
  // The output holds the byte 0xFF, which is never valid in UTF-8, between a and b.
  std::ofstream(dir.root() + "/bin/git") << "#!/bin/sh\nprintf 'a\\377b'\n";
  stdfs::permissions(dir.root() + "/bin/git", stdfs::perms::owner_all);
  ScopedEnv path_env("PATH", dir.root() + "/bin");
  diag::Capture capture;
  // The invalid byte becomes U+FFFD, encoded as EF BF BD, and no event is logged, so invalid
  // output is not counted as a failure.
  EXPECT_EQ(capture_git_diff(dir.root()), "a\xEF\xBF\xBD" "b");
  EXPECT_TRUE(capture.events().empty());
}

TEST(IsEmptyDiffText, OnlyUnicodeWhiteSpaceCountsAsEmpty) {
  // NBSP, the ideographic space, NEL, the line separator, VT and FF count as white space. The
  // zero-width space, the byte order mark and the control byte 0x1F do not.
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"\n", true},
      {" \t\r\n", true},
      {"\xC2\xA0", true},                  // U+00A0
      {"\xE3\x80\x80", true},              // U+3000
      {"\xC2\x85\xE2\x80\xA8\x0B\x0C", true},  // U+0085, U+2028, VT, FF
      {"\xE2\x80\x8B", false},             // U+200B
      {"\xEF\xBB\xBF", false},             // U+FEFF
      {"\x1F", false},
      {"x", false},
      {" \n x \n", false},
  };
  for (const auto& [text, empty] : cases) EXPECT_EQ(is_empty_diff_text(text), empty) << text;
}

}  // namespace
}  // namespace vorn::acp_worker
