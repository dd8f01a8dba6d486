/*
 * Tests run_sandboxed_command, which runs an argv in a working directory with an optional timeout
 * and returns the exit code, a timeout flag and both streams as text. It covers exit codes,
 * timeouts on an injected clock, background children, signals, the per-stream output cap, failures
 * to start, and the environment a command sees.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/testing/run_clock.hpp"
#include "vorn-eval/src/sandbox.hpp"

namespace vorn::eval {
namespace {

using namespace std::chrono_literals;

// No timeout unless given, working directory /tmp and no environment changes; fields are timeout,
// argv, cwd and env, in that order.
SandboxedCommand shell(const std::string& script, std::optional<std::uint64_t> timeout_ms = std::nullopt) {
  return SandboxedCommand{timeout_ms, {"sh", "-c", script}, "/tmp", {}};
}

TEST(SandboxedCommand, Outcomes) {
  const CommandOutcome three = run_sandboxed_command(shell("printf 'out'; printf 'err' >&2; exit 3"));
  EXPECT_EQ(three.exit_code, 3);
  EXPECT_FALSE(three.timed_out);
  EXPECT_EQ(three.stdout_text, "out");
  EXPECT_EQ(three.stderr_text, "err");

  vorn::testing::TestRunClock clock;
  // On the injected clock the kill comes exactly at the 200 ms deadline; a timed-out command has
  // no exit code.
  const CommandOutcome slow = run_sandboxed_command(SandboxedCommand{200, {"sleep", "5"}, "/tmp", {}}, clock);
  EXPECT_EQ(clock.elapsed(), 200ms) << "killed at its deadline";
  EXPECT_EQ(clock.waits_run_out(), 0);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.exit_code);

  // The shell's output and exit code 0 come back although its background sleep may still be
  // running.
  const CommandOutcome background = run_sandboxed_command(shell("sleep 30 & echo hi"));
  EXPECT_EQ(background.exit_code, 0);
  EXPECT_EQ(background.stdout_text, "hi\n");

  // Death by a signal gives no exit code, and it is not a timeout.
  const CommandOutcome signalled = run_sandboxed_command(shell("kill -TERM $$"));
  EXPECT_FALSE(signalled.exit_code);
  EXPECT_FALSE(signalled.timed_out);

  // A byte that is not valid UTF-8 is replaced in stdout_text rather than kept, and the "A" after
  // it is intact.
  EXPECT_EQ(run_sandboxed_command(shell("printf '\\377A'")).stdout_text, "\xEF\xBF\xBD" "A");
}

TEST(SandboxedCommand, OutputBeyondTheCapIsDroppedAndMarked) {
  // A little more than the cap on each stream: both are cut, and the
  // command is never blocked by the unread rest.
  const std::string more = std::to_string(kOutputCap + 100);
  const CommandOutcome flood =
      run_sandboxed_command(shell("head -c " + more + " /dev/zero | tr '\\0' o; head -c " + more + " /dev/zero >&2; exit 7"));
  EXPECT_EQ(flood.exit_code, 7);
  // Each stream keeps exactly kOutputCap bytes and then the marker; stderr keeps its NUL bytes.
  EXPECT_EQ(flood.stdout_text, std::string(kOutputCap, 'o') + output_cut_marker());
  EXPECT_EQ(flood.stderr_text, std::string(kOutputCap, '\0') + output_cut_marker());
  EXPECT_EQ(output_cut_marker(), "\n[output cut: only the first 16777216 bytes were kept]");

  // Exactly kOutputCap bytes get no marker; only output beyond the cap is cut.
  const CommandOutcome exact = run_sandboxed_command(shell("head -c " + std::to_string(kOutputCap) + " /dev/zero"));
  EXPECT_EQ(exact.stdout_text.size(), kOutputCap) << "a stream of exactly the cap is whole";
}

TEST(SandboxedCommand, NothingRuns) {
  // An empty argv runs nothing: the reason is in stderr_text and there is no exit code.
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
  // A missing working directory is reported like a missing program, naming the program.
  const CommandOutcome bad_cwd = run_sandboxed_command(SandboxedCommand{std::nullopt, {"true"}, "/nonexistent", {}});
  EXPECT_EQ(bad_cwd.stderr_text, "runtime not found: true (No such file or directory (os error 2))");
}

TEST(SandboxedCommand, EnvironmentWorkingDirectoryAndInput) {
  // Children see VORN_EVAL_SANDBOX=1 and start in cwd; stdin gives nothing, so cat ends at once.
  const CommandOutcome marked = run_sandboxed_command(shell("echo \"$VORN_EVAL_SANDBOX\"; pwd; cat"));
  EXPECT_EQ(marked.stdout_text, "1\n/tmp\n");

  SandboxedCommand changed = shell("echo \"${VORN_EVAL_SANDBOX-unset} $EXTRA\"");
  // Entries apply in order: nullopt removes a variable, and the later EXTRA wins, giving "y".
  changed.env = {{"VORN_EVAL_SANDBOX", std::nullopt}, {"EXTRA", "x"}, {"EXTRA", "y"}};
  EXPECT_EQ(run_sandboxed_command(changed).stdout_text, "unset y\n");
}

}  // namespace
}  // namespace vorn::eval
