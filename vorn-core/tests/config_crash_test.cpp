// A configuration writer killed at any moment: a child process takes the
// configuration lock and replaces the file with one of two texts, again and
// again, until it is killed with SIGKILL at a random moment. Then the file
// must hold one of the two texts whole, and the lock the dead writer may
// have held must be taken at once by the next process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/testing/scratch_dir.hpp"
#include "vorn-core/src/load/config_lock.hpp"
#include "vorn-core/src/load/durable_replace.hpp"

namespace vorn::core::load {
namespace {

constexpr int kKills = 60;

const std::string kTexts[] = {
    "[initiative]\ndefault = \"measured\"\n",
    "[initiative]\ndefault = \"eager\"\n# a longer text, so that a partial one would show\n",
};

[[noreturn]] void replace_until_killed(const std::string& config) {
  for (std::size_t i = 0;; ++i) {
    auto lock = ConfigLock::acquire(config_lock_path(config));
    if (!lock) ::_exit(1);
    if (!durable_replace(config, kTexts[i % 2])) ::_exit(2);
  }
}

TEST(ConfigCrash, AWriterKilledAtAnyMomentLeavesAWholeTextAndAFreeLock) {
  // The kills need no disk: a killed process's files stay in the page cache.
  if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  vorn::testing::ScratchDir scratch;
  const std::string config = scratch.write("cfg/config.toml", kTexts[0]);
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delay_us(0, 3000);

  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) replace_until_killed(config);
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);

    const std::string text = scratch.read("cfg/config.toml");
    ASSERT_TRUE(text == kTexts[0] || text == kTexts[1]) << text;
    // The dead writer's lock, if it held one, is reclaimed.
    auto lock = ConfigLock::acquire(config_lock_path(config));
    ASSERT_TRUE(lock) << lock.error().chained_display();
  }
}

}  // namespace
}  // namespace vorn::core::load
