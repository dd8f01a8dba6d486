/*
 * Tests the writer lock for a run. lock_run takes an exclusive lock for one run and can check the
 * run's head file against an expected head. check_writer_head checks that head again for a lock
 * already held. rewrite_head replaces the head file only while it still names the expected head.
 * The parameterised tests run the same checks on disk and on the in-memory file system. Fault
 * tests use FaultEnv to fail chosen environment calls, pinning each error's wording and what stays
 * on disk. Disk and fork tests cover symbolic links and locks that must not reach other processes.
 */
#include "agent-harness/src/run_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/testing/fault_env.hpp"

namespace vorn::harness {
namespace {

using frame::Cid;
using namespace vorn::harness::testing;

// Fixed record CIDs shared by every test: one run and two distinct heads, compared through their
// text forms.
const Cid kRun = record_cid("run");
const Cid kHeadX = record_cid("x");
const Cid kHeadY = record_cid("y");

// Builds the conflict text for a head mismatch; the cases pass "<absent>" for a missing head on
// either side.
std::string moved_head(std::string_view expected, std::string_view current) {
  return "run writer conflict: run " + text_of(kRun) + " expected head " + std::string(expected) + ", current head " +
         std::string(current) + "; resume the current locator or create a new run explicitly";
}

// Expected when a run already has a writer, including when lock_file fails with EWOULDBLOCK.
const std::string kAlreadyLocked =
    "run writer conflict: run " + text_of(kRun) + " already has a writer; release its session before resuming";
// Expected when a lock is used with a store root or process id other than the ones recorded in it.
const std::string kForeignWriter =
    "run writer conflict: session belongs to another process or store; open a fresh session";

// The directory form, on disk and on the in-memory file system.
class RunLockOnFiles : public ::testing::TestWithParam<Backend> {
 protected:
  FrameStore open() { return setup_.open(1024).value(); }
  std::string head_file() {
    std::string out;
    return setup_.env().read_file(setup_.base() + "/heads/" + text_of(kRun), {}, out) ? out : "<none>";
  }

  // One setup per test, built for the backend that the test parameter names.
  StoreSetup setup_{GetParam()};
};

// Runs every TEST_P below once on disk and once on the in-memory environment.
INSTANTIATE_TEST_SUITE_P(Each, RunLockOnFiles, ::testing::Values(Backend::disk, Backend::memory_env),
                         testing::backend_name);

TEST_P(RunLockOnFiles, TheHeadFileMustNameTheExpectedHead) {
  const std::string x = text_of(kHeadX);
  struct Case {
    std::optional<std::string> file;  // absent: no head file
    std::optional<Cid> expected;
    std::string result;
  };
  // Whitespace around the CID, ASCII or Unicode, is ignored. The limit is 256 bytes: 257 spaces
  // are refused, while 256 - x.size() spaces plus x total exactly 256 and pass. A raw-codec CID
  // and a leading invalid UTF-8 byte fail as integrity errors.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "success"},
      {"  " + x + "\n\n", kHeadX, "success"},
      {x, kHeadX, "success"},
      {"\xE3\x80\x80" + x + "\xE2\x80\xA8", kHeadX, "success"},  // Unicode white space around it
      {std::nullopt, kHeadX, moved_head(x, "<absent>")},
      {x + "\n", std::nullopt, moved_head("<absent>", x)},
      {text_of(kHeadY) + "\n", kHeadX, moved_head(x, text_of(kHeadY))},
      {std::string(257, ' '), kHeadX, "frame storage: record bytes exceed limit 256"},
      {std::string(256 - x.size(), ' ') + x, kHeadX, "success"},
      {text_of(frame::cid_for_raw_bytes(byte_view("x"))), kHeadX,
       "frame integrity: CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55"},
      {"\xFF" + x, kHeadX, "frame integrity: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  FrameStore store = open();
  // Taken with no expected head, so it succeeds before any head file exists and serves every case
  // below.
  const auto lock = lock_run(store, kRun, std::nullopt);
  ASSERT_TRUE(lock) << lock.error().display();
  // Created once, so that each case only has to remove the file or plant it.
  ASSERT_TRUE(setup_.env().create_directories(store.heads_directory()));
  for (const Case& c : cases) {
    (void)setup_.env().remove_file(store.head_path(kRun));
    // Each case starts with no head file and plants its own content if it has any.
    if (c.file) setup_.plant("heads/" + text_of(kRun), *c.file);
    EXPECT_EQ(outcome(check_writer_head(store, *lock, c.expected)), c.result) << c.file.value_or("<no file>");
  }

  (void)setup_.env().remove_file(store.head_path(kRun));
  // A directory where the head file belongs must be refused as not a regular file.
  ASSERT_TRUE(setup_.env().create_directories(store.head_path(kRun)));
  EXPECT_EQ(outcome(check_writer_head(store, *lock, kHeadX)), "frame storage: record is not a regular file");
}

TEST_P(RunLockOnFiles, ARunHasOneWriterUntilItsLockIsReleased) {
  FrameStore store = open();
  // Held in an optional so that reset() can drop the lock partway through the test.
  std::optional<RunLock> first(lock_run(store, kRun, std::nullopt).value());
  const auto second = lock_run(store, kRun, std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), kAlreadyLocked);
  EXPECT_TRUE(lock_run(store, record_cid("another run"), std::nullopt)) << "each run has its own lock";

  first.reset();
  EXPECT_TRUE(lock_run(store, kRun, std::nullopt)) << "released when dropped";
  // Both runs' lock files remain after release; dropping a lock frees it without deleting its
  // file.
  EXPECT_EQ(setup_.names("locks"), (std::vector<std::string>{text_of(record_cid("another run")), text_of(kRun)}))
      << "lock files stay";
}

TEST_P(RunLockOnFiles, ALockWhoseHeadCheckFailsIsReleasedAtOnce) {
  FrameStore store = open();
  // The lock is taken, but the head check fails because no head file exists. The lock is then
  // dropped at once, so the next lock_run succeeds.
  const auto refused = lock_run(store, kRun, kHeadX);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), moved_head(text_of(kHeadX), "<absent>"));
  EXPECT_TRUE(lock_run(store, kRun, std::nullopt));
}

TEST_P(RunLockOnFiles, TheHeadIsRewrittenOnlyFromTheExpectedHead) {
  FrameStore store = open();
  const RunLock lock = lock_run(store, kRun, std::nullopt).value();
  // With no expected head and no file, the first rewrite creates the file as the CID text plus a
  // newline.
  ASSERT_EQ(outcome(rewrite_head(store, lock, std::nullopt, kHeadX)), "success");
  EXPECT_EQ(head_file(), text_of(kHeadX) + "\n");
  ASSERT_EQ(outcome(rewrite_head(store, lock, kHeadX, kHeadY)), "success");
  EXPECT_EQ(head_file(), text_of(kHeadY) + "\n");

  // Expecting kHeadX while the file names kHeadY is refused, even though the new head equals the
  // expected one, and the file is left as it was.
  EXPECT_EQ(outcome(rewrite_head(store, lock, kHeadX, kHeadX)), moved_head(text_of(kHeadX), text_of(kHeadY)));
  EXPECT_EQ(head_file(), text_of(kHeadY) + "\n");
  // The rewrite goes through a temporary file in the heads directory, which must be gone
  // afterwards.
  EXPECT_EQ(setup_.names("heads"), std::vector<std::string>{text_of(kRun)}) << "no temporary file left";
}

TEST_P(RunLockOnFiles, ALockServesOnlyTheStoreAndProcessThatTookIt) {
  FrameStore store = open();
  RunLock lock = lock_run(store, kRun, std::nullopt).value();

  auto memory = open_store_memory(1024).value();
  // A lock taken on a directory store is foreign to an in-memory store, and the same holds the
  // other way round.
  EXPECT_EQ(outcome(check_writer_head(memory, lock, std::nullopt)), kForeignWriter);
  const RunLock memory_lock = lock_run(memory, kRun, std::nullopt).value();
  EXPECT_EQ(outcome(check_writer_head(store, memory_lock, std::nullopt)), kForeignWriter);

  // store_root and pid are public fields, edited here to forge a lock. Extra separators still
  // match the root, but another root or another pid does not.
  const std::string root = *lock.store_root;
  lock.store_root = root + "//";
  EXPECT_EQ(outcome(check_writer_head(store, lock, std::nullopt)), "success") << "separators do not count";
  lock.store_root = root + "x";
  EXPECT_EQ(outcome(check_writer_head(store, lock, std::nullopt)), kForeignWriter);
  lock.store_root = root;
  lock.pid += 1;
  EXPECT_EQ(outcome(check_writer_head(store, lock, std::nullopt)), kForeignWriter);
  // A foreign lock cannot rewrite either, so no head file is ever created.
  EXPECT_EQ(outcome(rewrite_head(store, lock, std::nullopt, kHeadX)), kForeignWriter);
  EXPECT_EQ(head_file(), "<none>");
}

TEST(RunLockInMemory, HasNoFilesAndChecksOnlyTheProcess) {
  FrameStore store = open_store_memory(1024).value();
  RunLock first = lock_run(store, kRun, std::nullopt).value();
  // A lock on an in-memory store records no root and holds no lock file.
  EXPECT_FALSE(first.store_root);
  EXPECT_EQ(first.file, nullptr);
  // A second lock on the same run succeeds, and its expected head passes because there is no head
  // file to compare.
  EXPECT_TRUE(lock_run(store, kRun, kHeadX)) << "nothing to hold and no head file to read";
  // Succeeds although kHeadY was never the head, since there is no head file to compare it with.
  EXPECT_EQ(outcome(rewrite_head(store, first, kHeadY, kHeadX)), "success");
  // With no root recorded, only the pid is left to tell a foreign lock, so changing it alone is
  // enough.
  first.pid += 1;
  EXPECT_EQ(outcome(check_writer_head(store, first, std::nullopt)), kForeignWriter);
}

// The first call of `call` from now on fails with `code`.
void fail_next(fs::FaultEnv& env, fs::EnvCall call, int code) { env.fail_call(call, env.calls(call) + 1, code); }

TEST(RunLockFaults, FailuresToLockAreWordedByTheirStep) {
  struct Case {
    fs::EnvCall call;
    int code;
    std::string result;
  };
  // Each error carries its OS text and errno. ENOLCK also names the run, and EWOULDBLOCK from
  // lock_file reads as an existing writer.
  const std::vector<Case> cases = {
      {fs::EnvCall::create_directories, EACCES, "frame storage: Permission denied (os error 13)"},
      {fs::EnvCall::lock_file, EACCES, "frame storage: Permission denied (os error 13)"},
      {fs::EnvCall::lock_file, ENOLCK,
       "frame storage: cannot lock run " + text_of(kRun) + ": No locks available (os error 37)"},
      {fs::EnvCall::lock_file, EWOULDBLOCK, kAlreadyLocked},
  };
  for (const Case& c : cases) {
    // A fresh memory store for each case, so an injected fault never carries over to the next one.
    fs::MemoryEnv memory;
    fs::FaultEnv env(memory);
    const FrameStore store = open_store_directory("/store", 64, env).value();
    // Armed after the store is open, so the fault lands on the matching call inside lock_run.
    fail_next(env, c.call, c.code);
    const auto lock = lock_run(store, kRun, std::nullopt);
    EXPECT_EQ(outcome(lock), c.result);
  }
}

TEST(RunLockFaults, AFailedHeadRewriteLeavesTheOldHeadAndNoTemporaryFile) {
  struct Case {
    fs::EnvCall call;
    std::size_t nth;  // within the rewrite
    int code;
    std::string result;
    bool head_moved;
  };
  // nth counts calls of that kind made after the first rewrite. Every failure up to and including
  // the rename leaves kHeadX in place.
  const std::vector<Case> cases = {
      {fs::EnvCall::create_directories, 1, EROFS, "frame storage: Read-only file system (os error 30)", false},
      {fs::EnvCall::sync_directory, 1, EIO, "frame storage: Input/output error (os error 5)", false},
      {fs::EnvCall::create_new_file, 1, ENOSPC, "frame storage: No space left on device (os error 28)", false},
      {fs::EnvCall::append, 1, ENOSPC, "frame storage: No space left on device (os error 28)", false},
      {fs::EnvCall::sync, 1, EIO, "frame storage: Input/output error (os error 5)", false},
      {fs::EnvCall::rename_replace, 1, EIO, "frame storage: Input/output error (os error 5)", false},
      // The rename has happened: the new head stands even though the rewrite reports the failure.
      {fs::EnvCall::sync_directory, 2, EIO, "frame storage: Input/output error (os error 5)", true},
  };
  for (const Case& c : cases) {
    fs::MemoryEnv memory;
    fs::FaultEnv env(memory);
    const FrameStore store = open_store_directory("/store", 64, env).value();
    const RunLock lock = lock_run(store, kRun, std::nullopt).value();
    // Writes a first head, so each case rewrites from kHeadX to kHeadY.
    ASSERT_TRUE(rewrite_head(store, lock, std::nullopt, kHeadX));
    // Fails the nth later call of that kind. For example, nth 2 for sync_directory lets the first
    // directory sync pass and fails the second.
    env.fail_call(c.call, env.calls(c.call) + c.nth, c.code);
    EXPECT_EQ(outcome(rewrite_head(store, lock, kHeadX, kHeadY)), c.result);
    std::string head;
    ASSERT_TRUE(memory.read_file(store.head_path(kRun), {}, head));
    EXPECT_EQ(head, text_of(c.head_moved ? kHeadY : kHeadX) + "\n");
    // Only the head file remains in the heads directory, whichever step failed.
    EXPECT_EQ(memory.list_directory(store.heads_directory()).value(), std::vector<std::string>{text_of(kRun)});
  }
}

TEST(RunLockFaults, TheFirstHeadOfAStoreWaitsUntilItsHeadsDirectoryIsDurable) {
  // The store's directory is synced once it holds the new heads directory,
  // then the heads directory itself: the second sync failing leaves no head.
  fs::MemoryEnv memory;
  fs::FaultEnv env(memory);
  const FrameStore store = open_store_directory("/store", 64, env).value();
  const RunLock lock = lock_run(store, kRun, std::nullopt).value();
  // Plus 2: the store directory's sync passes and the heads directory's sync fails, before any
  // head is written.
  env.fail_call(fs::EnvCall::sync_directory, env.calls(fs::EnvCall::sync_directory) + 2, EIO);
  EXPECT_EQ(outcome(rewrite_head(store, lock, std::nullopt, kHeadX)), "frame storage: Input/output error (os error 5)");
  std::string head;
  EXPECT_FALSE(memory.read_file(store.head_path(kRun), {}, head));
}

TEST(RunLockFaults, TemporaryNamesRunOut) {
  fs::MemoryEnv memory;
  fs::FaultEnv env(memory);
  const FrameStore store = open_store_directory("/store", 64, env).value();
  const RunLock lock = lock_run(store, kRun, std::nullopt).value();
  // Every attempt to create a temporary name reports EEXIST, so the rewrite must give up with its
  // own error instead of trying forever.
  env.fail_from(fs::EnvCall::create_new_file, 1, EEXIST);
  EXPECT_EQ(outcome(rewrite_head(store, lock, std::nullopt, kHeadX)), "frame storage: too many temporary files exist");
}

TEST(RunLockOnDisk, LinksInTheStoreLeadNoWriteOutsideIt) {
  const std::string refused = "frame storage: Too many levels of symbolic links (os error 40)";
  struct Case {
    std::string link;    // below the store, leading to the outside directory
    std::string target;  // below the outside directory
  };
  // A link as heads lets the lock succeed but refuses the head write. A link as locks, or as the
  // run's lock file, refuses the lock itself.
  const std::vector<Case> cases = {
      {"heads", ""},
      {"locks", ""},
      {"locks/" + text_of(kRun), "lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    vorn::testing::ScratchDir scratch;
    scratch.mkdir("outside");
    // For the lock-file link, store/locks must already exist to hold it.
    scratch.mkdir(c.link.starts_with("locks/") ? "store/locks" : "store");
    scratch.symlink(scratch.path("outside/" + c.target), "store/" + c.link);
    const FrameStore store = open_store_directory(scratch.path("store"), 64).value();
    auto lock = lock_run(store, kRun, std::nullopt);
    if (c.link == "heads") {
      ASSERT_TRUE(lock) << lock.error().display();
      EXPECT_EQ(outcome(rewrite_head(store, *lock, std::nullopt, kHeadX)), refused);
    } else {
      EXPECT_EQ(outcome(lock), refused);
    }
    // Whatever was refused, nothing may have been written in the outside directory.
    EXPECT_EQ(fs::posix_env().list_directory(scratch.path("outside")).value(), std::vector<std::string>{});
  }
}

// Waits for a child and gives its exit code (-1 when it did not exit).
int exit_code_of(pid_t child) {
  int status = 0;
  // A waitpid failure or a death by signal both count as -1.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(RunLockAcrossProcesses, AForkedChildNeitherWritesNorReleasesItsParentsLock) {
  vorn::testing::ScratchDir scratch;
  const FrameStore store = open_store_directory(scratch.path("store"), 64).value();
  std::optional<RunLock> lock(lock_run(store, kRun, std::nullopt).value());
  ASSERT_TRUE(rewrite_head(store, *lock, std::nullopt, kHeadX));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The inherited lock records the parent's pid, so both calls must be refused in the child.
    const bool refused = outcome(check_writer_head(store, *lock, kHeadX)) == kForeignWriter &&
                         outcome(rewrite_head(store, *lock, kHeadX, kHeadY)) == kForeignWriter;
    lock.reset();  // the child drops the session it inherited
    ::_exit(refused ? 0 : 1);
  }
  ASSERT_EQ(exit_code_of(child), 0) << "the child could use its parent's writer lock";
  const auto second = lock_run(store, kRun, kHeadX);
  // Dropping the child's copy must not free the lock, so a new lock_run still finds a writer.
  ASSERT_FALSE(second) << "the child released its parent's lock";
  EXPECT_EQ(second.error().display(), kAlreadyLocked);
  // The parent's lock still writes after the child is gone.
  EXPECT_EQ(outcome(rewrite_head(store, *lock, kHeadX, kHeadY)), "success");
}

TEST(RunLockAcrossProcesses, AProgramStartedByTheWriterDoesNotInheritTheLock) {
  vorn::testing::ScratchDir scratch;
  const FrameStore store = open_store_directory(scratch.path("store"), 64).value();
  int pipe_fds[2];
  // O_CLOEXEC keeps this pipe out of the exec'd program. Otherwise the program would hold the
  // write end and the parent's read would wait.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);

  // The writer takes the lock, starts a long-lived program the plainest way
  // (fork and exec, nothing closed by hand) and dies without releasing.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(pipe_fds[0]);
    const auto lock = lock_run(store, kRun, std::nullopt);
    if (!lock) ::_exit(1);
    // Closed by the exec: reading it to its end waits until the program runs.
    int exec_fds[2];
    // This pipe is opened only after the lock is taken, so the program is started while the lock
    // is held.
    if (::pipe2(exec_fds, O_CLOEXEC) != 0) ::_exit(1);
    const pid_t program = ::fork();
    if (program == 0) {
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(exec_fds[1]);
    char byte;
    // read returns 0 once the exec closes the program's copy of the write end, or once the program
    // exits because exec failed.
    while (::read(exec_fds[0], &byte, 1) > 0) {
    }
    (void)::write(pipe_fds[1], &program, sizeof program);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  pid_t program = -1;
  // The writer sends the program's pid, so the parent can kill it after the check.
  ASSERT_EQ(::read(pipe_fds[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
  ::close(pipe_fds[0]);
  // The writer exited without releasing, so only the still-running program could hold the lock
  // now.
  ASSERT_EQ(exit_code_of(writer), 0);

  // Tried before the program is killed, so success shows that the program holds nothing.
  const auto taken = lock_run(store, kRun, std::nullopt);
  ::kill(program, SIGKILL);
  EXPECT_TRUE(taken) << "the started program holds the run lock: " << taken.error().display();
}

}  // namespace
}  // namespace vorn::harness
