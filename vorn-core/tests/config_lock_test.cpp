// The configuration lock against lock files left by others: dead and live
// owners, records that cannot be read, leftovers of crashed acquisitions, a
// release after someone else reclaimed the lock, and waiters in several
// processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/testing/fault_env.hpp"
#include "platform/testing/memory_env.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "vorn-core/src/load/config_lock.hpp"

namespace vorn::core::load {
namespace {

using namespace std::chrono_literals;

using testing::age_file;

// The exact text a held lock leaves in its file: the pid, a colon, the token and a newline. Tests
// compare file contents to it byte for byte.
std::string own_record(const ConfigLock& lock) { return std::to_string(lock.pid()) + ":" + lock.token() + "\n"; }

// The record is split at the first colon, so a token may hold colons, as in "7:a:b". Leading
// blanks, one plus sign and a pid past 32 bits (2^32) are accepted. A zero, negative or doubly
// signed pid gives no record, and so does a missing or blank token, empty text, or 2^63, which is
// one past the int64 range.
TEST(LockRecord, Parsing) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> pid;
    std::string_view token;
  };
  const Case cases[] = {
      {"4242:4242-5-7\n", 4242, "4242-5-7"},
      {"  +42:tok \n", 42, "tok"},
      {"7:a:b", 7, "a:b"},
      {"4294967296:x", 4294967296, "x"},
      {"0:x", std::nullopt, ""},
      {"-3:x", std::nullopt, ""},
      {"+-3:x", std::nullopt, ""},
      {"5:", std::nullopt, ""},
      {"5: \n", std::nullopt, ""},
      {":x", std::nullopt, ""},
      {"abc", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"9223372036854775808:x", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto record = parse_lock_record(c.text);
    // An engaged pid marks a case expected to parse, and only then is the token compared.
    ASSERT_EQ(record.has_value(), c.pid.has_value()) << c.text;
    if (record) {
      EXPECT_EQ(record->pid, *c.pid) << c.text;
      EXPECT_EQ(record->token, c.token) << c.text;
    }
  }
}

// ".lock" is appended to the last component. A final ".." is taken as a directory, so the lock
// becomes ".lock" inside it. The invalid byte 0xFF comes out as U+FFFD in UTF-8.
TEST(LockPath, BesideTheConfiguration) {
  EXPECT_EQ(config_lock_path("/home/u/.vorn/config.toml"), "/home/u/.vorn/config.toml.lock");
  EXPECT_EQ(config_lock_path("config.toml"), "config.toml.lock");
  EXPECT_EQ(config_lock_path("a/.."), "a/../.lock");
  EXPECT_EQ(config_lock_path("d/\xff.toml"), "d/\xEF\xBF\xBD.toml.lock");
}

// Each test gets its own scratch directory. put_lock writes text at the lock path as another
// process would leave it, so both helpers must name the same relative path.
class Lock : public ::testing::Test {
 protected:
  std::string lock_path() const { return dir_.path("cfg/config.toml.lock"); }
  std::string put_lock(std::string_view text) const { return dir_.write("cfg/config.toml.lock", text); }

  testing::ScratchDir dir_;
};

TEST_F(Lock, TakesAFreeLockAndReleasesIt) {
  {
    auto lock = ConfigLock::acquire(lock_path());
    ASSERT_TRUE(lock) << lock.error().display();
    EXPECT_EQ(lock->pid(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(dir_.read("cfg/config.toml.lock"), own_record(*lock));
  }
  // access fails here because destroying the lock at the closing brace removed its file.
  EXPECT_NE(::access(lock_path().c_str(), F_OK), 0);
}

// Each case's lock is destroyed at the end of its iteration, which frees the path before the next
// case writes its record.
TEST_F(Lock, ReclaimsStaleLocks) {
  struct Case {
    std::string_view text;
    std::chrono::milliseconds age;
  };
  const Case cases[] = {
      {"99999:99999-1-0\n", 0ms},  // no such process
      {"4294967296:x\n", 0ms},     // beyond any pid
      {"", 1s},                    // an empty file older than 200 ms
      {"0:x", 31s},                // no record, older than 30 s
      {"5:", 31s},
      {"abc", 31s},
  };
  for (const Case& c : cases) {
    put_lock(c.text);
    // With an age of 0 ms the file is fresh, so only the record itself can make it stale.
    age_file(lock_path(), c.age);
    auto lock = ConfigLock::acquire(lock_path());
    ASSERT_TRUE(lock) << c.text << ": " << lock.error().display();
    EXPECT_EQ(dir_.read("cfg/config.toml.lock"), own_record(*lock)) << c.text;
  }
}

// Pid 1 always exists on a running POSIX system, so the record never looks stale. Acquisition
// retries for at least 1.5 s, fails with the holder's pid in the chained message, and leaves the
// foreign record untouched.
TEST_F(Lock, GivesUpOnALiveOwner) {
  const auto started = std::chrono::steady_clock::now();
  put_lock("1:1-1-0\n");
  auto lock = ConfigLock::acquire(lock_path());
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().chained_display(),
            "could not acquire " + lock_path() +
                " \u2014 another live process appears to be writing it; try again (held by pid 1)");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(dir_.read("cfg/config.toml.lock"), "1:1-1-0\n");
}

// An unreadable record that was written just now may still be mid-write, so it blocks acquisition.
// No pid was parsed, so the message names no holder.
TEST_F(Lock, AFreshUnreadableRecordIsNotStale) {
  put_lock("abc");
  auto lock = ConfigLock::acquire(lock_path());
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().display(),
            "could not acquire " + lock_path() + " \u2014 another live process appears to be writing it; try again");
}

// Only the aged temporary of this lock is removed. The fresh temporary, the reclaim file and
// another lock's temporary all survive, even when aged 3 s.
TEST_F(Lock, SweepsOldTemporaryLockFiles) {
  const std::string old_temporary = dir_.write("cfg/config.toml.lock.1-2-3.tmp", "1:1-2-3\n");
  const std::string young_temporary = dir_.write("cfg/config.toml.lock.1-2-4.tmp", "1:1-2-4\n");
  const std::string reclaim = dir_.write("cfg/config.toml.lock.reclaim", "");
  const std::string other = dir_.write("cfg/other.lock.1-2-3.tmp", "");
  for (const std::string& path : {old_temporary, reclaim, other}) age_file(path, 3s);
  auto lock = ConfigLock::acquire(lock_path());
  ASSERT_TRUE(lock);
  EXPECT_NE(::access(old_temporary.c_str(), F_OK), 0);
  for (const std::string& kept : {young_temporary, reclaim, other}) EXPECT_EQ(::access(kept.c_str(), F_OK), 0) << kept;
}

// Release removes the file only while it still holds this lock's own record. Here the record is
// foreign, so the file must stay.
TEST_F(Lock, ReleaseLeavesALockSomeoneElseTook) {
  auto lock = ConfigLock::acquire(lock_path());
  ASSERT_TRUE(lock);
  // Another process judged this one dead, removed its file and took the lock.
  put_lock("1:1-9-9\n");
  { ConfigLock released = std::move(*lock); }
  EXPECT_EQ(dir_.read("cfg/config.toml.lock"), "1:1-9-9\n");
}

// Without a reclaim file, the raw EACCES comes through. Once a reclaim file exists, the failure
// names the lock path and gives a hint.
TEST_F(Lock, UnwritableDirectory) {
  if (testing::running_as_root()) GTEST_SKIP() << "permissions do not bind root";
  dir_.mkdir("cfg");
  ASSERT_EQ(::chmod(dir_.path("cfg").c_str(), 0555), 0);
  auto no_reclaim_file = ConfigLock::acquire(lock_path());
  ASSERT_FALSE(no_reclaim_file);
  EXPECT_EQ(no_reclaim_file.error().display(), "Permission denied (os error 13)");

  ASSERT_EQ(::chmod(dir_.path("cfg").c_str(), 0755), 0);
  dir_.write("cfg/config.toml.lock.reclaim", "");
  ASSERT_EQ(::chmod(dir_.path("cfg").c_str(), 0555), 0);
  auto denied = ConfigLock::acquire(lock_path());
  // Write permission is restored before asserting, so a failed assertion cannot leave a directory
  // whose entries cannot be deleted.
  ASSERT_EQ(::chmod(dir_.path("cfg").c_str(), 0755), 0);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().display(),
            "could not acquire " + lock_path() + " \u2014 permission denied; check the lock directory permissions");
}

// Several processes wait on one stale lock: each takes the lock in turn, and
// while one holds it no other does.
TEST_F(Lock, WaitersInSeveralProcessesTakeTurns) {
  put_lock("99999:99999-1-0\n");
  const std::string witness = dir_.path("cfg/holder");
  constexpr int kProcesses = 4;
  pid_t children[kProcesses];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    // The lock in the if-condition is released when the if statement ends, before _exit, which
    // runs no destructors. Status 1 means either no lock was taken or the witness already existed,
    // that is, two holders overlapped. The 30 ms sleep widens that window.
    if (child == 0) {
      int status = 1;
      if (auto lock = ConfigLock::acquire(lock_path())) {
        // Exclusive: the witness file must not exist while the lock is held.
        const int fd = ::open(witness.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
          ::usleep(30'000);
          ::close(fd);
          ::unlink(witness.c_str());
          status = 0;
        }
      }
      ::_exit(status);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // After the last holder releases, no lock file remains.
  EXPECT_NE(::access(lock_path().c_str(), F_OK), 0);
}

// The record reaches the lock's name only whole: a failed write takes no
// lock and leaves no file, and where the exclusive rename cannot be made the
// lock file is written in place.
TEST(LockFaults, TheLockFileHoldsAWholeRecordOrNothing) {
  const std::string lock_path = "/cfg/config.toml.lock";
  struct Case {
    fs::EnvCall call;
    int code;
    std::string failure;  // empty: the lock is taken
  };
  const Case cases[] = {
      {fs::EnvCall::append, ENOSPC, "No space left on device (os error 28)"},
      {fs::EnvCall::sync, EIO, "Input/output error (os error 5)"},
      {fs::EnvCall::rename_exclusive, EPERM, ""},  // no hard links: the record is written in place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    fs::MemoryEnv memory;
    fs::FaultEnv env(memory);
    env.fail_call(c.call, 1, c.code);
    std::vector<std::string> held;
    {
      auto lock = ConfigLock::acquire(lock_path, env);
      ASSERT_EQ(lock ? "" : lock.error().chained_display(), c.failure);
      // The listing is taken while any lock is still held. After the scope the directory must be
      // empty in every case.
      held = memory.list_directory("/cfg").value();
      if (lock) {
        std::string record;
        ASSERT_TRUE(memory.read_file(lock_path, {}, record));
        EXPECT_EQ(record, own_record(*lock));
      }
    }
    EXPECT_EQ(held, c.failure.empty() ? std::vector<std::string>{"config.toml.lock"} : std::vector<std::string>{});
    EXPECT_EQ(memory.list_directory("/cfg").value(), std::vector<std::string>{}) << "released";
  }
}

}  // namespace
}  // namespace vorn::core::load
