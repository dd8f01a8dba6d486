#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process/group_run.hpp"
#include "platform/process/tests/shell.hpp"
#include "platform/testing/run_clock.hpp"

namespace vorn::process {
namespace {

using namespace std::chrono_literals;
using vorn::testing::TestRunClock;

using testing::shell;

// A run on the test clock: `clock.elapsed()` is the time the runner waited.
struct Timed {
  std::expected<GroupRunOutcome, GroupRunError> result;
  TestRunClock clock;
};

Timed run(const std::string& script, std::optional<std::uint64_t> timeout_ms, std::chrono::nanoseconds grace = 2s,
          std::uint64_t output_cap = kNoOutputCap) {
  Timed timed;
  timed.result = run_in_group(shell(script), GroupRunOptions{timeout_ms, 10ms, grace, output_cap, &timed.clock});
  return timed;
}

// A process that is gone or only a zombie no longer runs.
bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(GroupRun, HowTheCommandEnded) {
  struct Case {
    const char* script;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<ExitStatus> status;
    bool timed_out;
  };
  const Case cases[] = {
      {"exit 3", std::nullopt, ExitStatus{ExitStatus::Kind::exited, 3}, false},
      {"exit 0", 5000, ExitStatus{ExitStatus::Kind::exited, 0}, false},
      {"kill -9 $$", std::nullopt, ExitStatus{ExitStatus::Kind::signaled, SIGKILL}, false},
      {"sleep 5", 0, std::nullopt, true},
      {"sleep 5", 200, std::nullopt, true},
      // The largest count does not overflow the deadline.
      {"exit 4", UINT64_MAX, ExitStatus{ExitStatus::Kind::exited, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto timed = run(c.script, c.timeout_ms);
    ASSERT_TRUE(timed.result);
    EXPECT_EQ(timed.result->timed_out, c.timed_out);
    ASSERT_EQ(timed.result->status.has_value(), c.status.has_value());
    if (c.status) {
      EXPECT_EQ(timed.result->status->kind, c.status->kind);
      EXPECT_EQ(timed.result->status->value, c.status->value);
    }
    // Killed right at the deadline, and no reader kept the runner waiting:
    // their pipes closed with the group.
    if (c.timed_out) {
      EXPECT_EQ(timed.clock.elapsed(), std::chrono::milliseconds(*c.timeout_ms));
    }
    EXPECT_EQ(timed.clock.waits_run_out(), 0);
  }
}

TEST(GroupRun, OutputBeforeAKillIsKeptAndLargeOutputArrivesWhole) {
  auto killed = run("printf early; printf warn >&2; sleep 5", 300);
  ASSERT_TRUE(killed.result);
  EXPECT_TRUE(killed.result->timed_out);
  EXPECT_EQ(killed.result->standard_output, "early");
  EXPECT_EQ(killed.result->standard_error, "warn");

  // Far more than a pipe holds, on both streams, while nothing is drained by the runner itself.
  auto large = run("head -c 3000000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3", std::nullopt);
  ASSERT_TRUE(large.result);
  EXPECT_EQ(large.result->standard_output.size(), 3000000u);
  EXPECT_EQ(large.result->standard_error.size(), 200000u);
  EXPECT_EQ(large.result->status->value, 3);
}

TEST(GroupRun, BackgroundProcessesOfTheGroupAreKilledAfterTheEnd) {
  auto timed = run("sleep 30 & echo $!", std::nullopt);
  ASSERT_TRUE(timed.result);
  EXPECT_EQ(timed.result->status->value, 0);
  // The background sleeper held the pipes; the group kill closed them, so the
  // readers finished without the grace running out.
  EXPECT_EQ(timed.clock.waits_run_out(), 0);
  const pid_t background = std::stoi(timed.result->standard_output);
  // The kill is delivered; its reaping by the parent it was handed to may lag.
  for (int i = 0; i < 500 && still_running(background); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(still_running(background));
}

TEST(GroupRun, AProcessThatLeftTheGroupCostsTheGraceAndNoMore) {
  // setsid moves the sleeper out of the group with the pipes still open.
  // The pause lets the sleeper leave the group before the group is killed.
  auto timed = run("echo hi; setsid sleep 5 & sleep 0.5; exit 0", std::nullopt, 300ms);
  ASSERT_TRUE(timed.result);
  EXPECT_EQ(timed.result->standard_output, "hi\n");
  // Both readers wait on the held pipes: the first until the grace is out,
  // the second not at all after it.
  EXPECT_EQ(timed.clock.waits_run_out(), 2);
  const auto before_grace = timed.clock.elapsed() - 300ms;
  EXPECT_EQ(before_grace % 10ms, 0ms) << "the rest is whole poll pauses";
}

TEST(GroupRun, OutputBeyondTheCapIsReadAndDropped) {
  auto capped = run("printf 0123456789; printf abc >&2; printf 'defgh' >&2", std::nullopt, 2s, 5);
  ASSERT_TRUE(capped.result);
  EXPECT_EQ(capped.result->standard_output, "01234");
  EXPECT_TRUE(capped.result->standard_output_cut);
  EXPECT_EQ(capped.result->standard_error, "abcde");
  EXPECT_TRUE(capped.result->standard_error_cut);

  auto exact = run("printf 01234", std::nullopt, 2s, 5);
  ASSERT_TRUE(exact.result);
  EXPECT_EQ(exact.result->standard_output, "01234");
  EXPECT_FALSE(exact.result->standard_output_cut);

  // A writer without end keeps writing, never blocked on a full pipe, until
  // its deadline; only the cap is kept.
  auto endless = run("yes", 200, 2s, 1000);
  ASSERT_TRUE(endless.result);
  EXPECT_TRUE(endless.result->timed_out);
  std::string lines;
  while (lines.size() < 1000) lines += "y\n";
  EXPECT_EQ(endless.result->standard_output, lines.substr(0, 1000));
  EXPECT_TRUE(endless.result->standard_output_cut);
}

TEST(GroupRun, StandardInputIsAtItsEndAndStartFailuresAreReported) {
  auto timed = run("cat; echo done", 5000);
  ASSERT_TRUE(timed.result);
  EXPECT_EQ(timed.result->standard_output, "done\n");

  Command missing("/nonexistent/program");
  auto failed = run_in_group(missing, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stage, GroupRunError::Stage::spawn);
  EXPECT_EQ(failed.error().error.code, ENOENT);
}

}  // namespace
}  // namespace vorn::process
