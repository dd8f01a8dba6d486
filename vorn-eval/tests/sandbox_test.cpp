#include <gtest/gtest.h>

#include <chrono>

#include "vorn-eval/src/sandbox.hpp"

namespace vorn::eval {
namespace {

using namespace std::chrono_literals;

SandboxedCommand shell(const std::string& script, std::optional<std::uint64_t> timeout_ms = std::nullopt) {
  return SandboxedCommand{timeout_ms, {"sh", "-c", script}, "/tmp", {}};
}

TEST(SandboxedCommand, Outcomes) {
  const CommandOutcome three = run_sandboxed_command(shell("printf 'out'; printf 'err' >&2; exit 3"));
  EXPECT_EQ(three.exit_code, 3);
  EXPECT_FALSE(three.timed_out);
  EXPECT_EQ(three.stdout_text, "out");
  EXPECT_EQ(three.stderr_text, "err");

  const auto start = std::chrono::steady_clock::now();
  const CommandOutcome slow = run_sandboxed_command(SandboxedCommand{200, {"sleep", "5"}, "/tmp", {}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.exit_code);

  const CommandOutcome background = run_sandboxed_command(shell("sleep 30 & echo hi"));
  EXPECT_EQ(background.exit_code, 0);
  EXPECT_EQ(background.stdout_text, "hi\n");

  const CommandOutcome signalled = run_sandboxed_command(shell("kill -TERM $$"));
  EXPECT_FALSE(signalled.exit_code);
  EXPECT_FALSE(signalled.timed_out);

  EXPECT_EQ(run_sandboxed_command(shell("printf '\\377A'")).stdout_text, "\xEF\xBF\xBD" "A");
}

TEST(SandboxedCommand, NothingRuns) {
  const CommandOutcome empty = run_sandboxed_command(SandboxedCommand{});
  EXPECT_EQ(empty.stderr_text, "output_matches: [output_match].run is empty");
  EXPECT_FALSE(empty.exit_code);

  for (const std::string& program : {std::string("/nonexistent"), std::string("no-such-program-anywhere")}) {
    const CommandOutcome missing = run_sandboxed_command(SandboxedCommand{std::nullopt, {program}, "/tmp", {}});
    EXPECT_EQ(missing.stderr_text, "runtime not found: " + program + " (No such file or directory (os error 2))");
    EXPECT_TRUE(missing.stdout_text.empty());
    EXPECT_FALSE(missing.exit_code);
    EXPECT_FALSE(missing.timed_out);
  }
  const CommandOutcome bad_cwd = run_sandboxed_command(SandboxedCommand{std::nullopt, {"true"}, "/nonexistent", {}});
  EXPECT_EQ(bad_cwd.stderr_text, "runtime not found: true (No such file or directory (os error 2))");
}

TEST(SandboxedCommand, EnvironmentWorkingDirectoryAndInput) {
  const CommandOutcome marked = run_sandboxed_command(shell("echo \"$VORN_EVAL_SANDBOX\"; pwd; cat"));
  EXPECT_EQ(marked.stdout_text, "1\n/tmp\n");

  SandboxedCommand changed = shell("echo \"${VORN_EVAL_SANDBOX-unset} $EXTRA\"");
  changed.env = {{"VORN_EVAL_SANDBOX", std::nullopt}, {"EXTRA", "x"}, {"EXTRA", "y"}};
  EXPECT_EQ(run_sandboxed_command(changed).stdout_text, "unset y\n");
}

}  // namespace
}  // namespace vorn::eval
