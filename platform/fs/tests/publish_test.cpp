// Writing files whole through a temporary file: what the target and the
// directory hold after each step fails, how temporary names are drawn, and
// which leftovers a sweep may remove.

#include "platform/fs/publish.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testing/fault_env.hpp"
#include "platform/fs/fd.hpp"
#include "platform/testing/memory_env.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::fs {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

// Shared options: a temporary name drawn from ".tmp" plus a random suffix, locked while it is
// written.
const PublishOptions kRandomLocked{.temporary = {.name = ".tmp", .random_suffix = true, .locked = true}};

class PublishFaults : public ::testing::Test {
 protected:
  // The old target is written through the wrapper, so counts already include setup calls; tests
  // aim faults at calls(kind) + 1 to hit the next call.
  void SetUp() override {
    ASSERT_TRUE(env().create_directories("/d"));
    auto file = env().create_new_file("/d/target");
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->append("old"));
  }
  Env& env() { return faults; }
  std::vector<std::string> listing() { return env().list_directory("/d").value(); }
  std::string target() {
    std::string out;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(env().read_file("/d/target", {}, out));
    return out;
  }

  MemoryEnv memory;
  FaultEnv faults{memory};
};

TEST_F(PublishFaults, AFailureBeforeTheRenameLeavesTheTargetAndNoTemporaryFile) {
  using Stage = PublishError::Stage;
  const struct {
    EnvCall call;
    int code;
    Stage stage;
  } cases[] = {
      {EnvCall::create_new_file, ENOSPC, Stage::temporary}, {EnvCall::lock, ENOLCK, Stage::temporary},
      {EnvCall::set_permissions, EPERM, Stage::write},      {EnvCall::append, ENOSPC, Stage::write},
      {EnvCall::sync, EIO, Stage::write},                   {EnvCall::close, EIO, Stage::write},
      {EnvCall::rename_replace, EXDEV, Stage::rename},
  };
  PublishOptions options = kRandomLocked;
  // Permissions are given so that set_permissions is called and can be failed.
  options.permissions = 0600;
  // Each case fails only the next call of its kind, and clear_faults first drops the previous
  // case's fault. Creation and locking are reported as stage temporary; permissions, append, sync
  // and close as write; the rename as rename. The listing shows the temporary was removed each
  // time.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    faults.clear_faults();
    faults.fail_call(c.call, faults.calls(c.call) + 1, c.code);
    auto published = publish_file(env(), "/d/target", "new", options);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().stage, c.stage);
    EXPECT_EQ(published.error().error.code, c.code);
    EXPECT_FALSE(published.error().committed());
    EXPECT_EQ(target(), "old");
    EXPECT_EQ(listing(), std::vector<std::string>{"target"});
  }
}

TEST_F(PublishFaults, AFailedDirectorySyncComesAfterTheTargetChanged) {
  // The directory sync comes after the rename, so the error reports committed(): the target
  // already reads "new". display() gives the system text with the errno.
  faults.fail_call(EnvCall::sync_directory, faults.calls(EnvCall::sync_directory) + 1, EIO);
  auto published = publish_file(env(), "/d/target", "new", kRandomLocked);
  ASSERT_FALSE(published);
  EXPECT_TRUE(published.error().committed());
  EXPECT_EQ(published.error().display(), "Input/output error (os error 5)");
  EXPECT_EQ(target(), "new");
  EXPECT_EQ(listing(), std::vector<std::string>{"target"});
}

TEST_F(PublishFaults, StepsFollowTheOptions) {
  // Counts are taken first, so only this publish's calls are compared. With both syncs off and
  // locked unset, it makes no sync or lock calls.
  const std::size_t syncs = faults.calls(EnvCall::sync) + faults.calls(EnvCall::sync_directory);
  const std::size_t locks = faults.calls(EnvCall::lock);
  ASSERT_TRUE(publish_file(env(), "/d/quiet", "q",
                           {.temporary = {.name = "quiet.tmp"}, .sync_file = false, .sync_directory = false}));
  EXPECT_EQ(faults.calls(EnvCall::sync) + faults.calls(EnvCall::sync_directory), syncs);
  EXPECT_EQ(faults.calls(EnvCall::lock), locks);
  EXPECT_EQ(listing(), (std::vector<std::string>{"quiet", "target"}));

  // An exclusive publish never replaces: the target and its bytes stay.
  auto taken = publish_file(env(), "/d/target", "new", {.temporary = {.name = "t.tmp"}, .replace = false});
  // With replace false, an existing target makes the rename stage fail with EEXIST. The listing
  // shows the temporary "t.tmp" was removed.
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().stage, PublishError::Stage::rename);
  EXPECT_EQ(taken.error().error.code, EEXIST);
  EXPECT_EQ(target(), "old");
  EXPECT_EQ(listing(), (std::vector<std::string>{"quiet", "target"}));
}

TEST_F(PublishFaults, ATakenRandomNameDrawsAnotherUntilTheBound) {
  const std::size_t before = faults.calls(EnvCall::create_new_file);
  faults.fail_call(EnvCall::create_new_file, before + 1, EEXIST);
  // One taken name costs one extra draw: the first create fails and the second succeeds, making
  // before + 2.
  ASSERT_TRUE(publish_file(env(), "/d/a", "a", kRandomLocked));
  EXPECT_EQ(faults.calls(EnvCall::create_new_file), before + 2);

  // fail_from from call 1 covers every later call, so each draw fails until kTemporaryNameAttempts
  // are spent.
  faults.fail_from(EnvCall::create_new_file, 1, EEXIST);
  auto exhausted = publish_file(env(), "/d/b", "b", kRandomLocked);
  ASSERT_FALSE(exhausted);
  EXPECT_TRUE(exhausted.error().names_exhausted);
  EXPECT_EQ(exhausted.error().display(), "too many temporary files exist");
  EXPECT_EQ(faults.calls(EnvCall::create_new_file), before + 2 + kTemporaryNameAttempts);

  // A fixed name is tried once: taken is a failure like any other.
  auto fixed = publish_file(env(), "/d/c", "c", {.temporary = {.name = "c.tmp"}});
  // The fail_from fault is still active, so the one fixed-name attempt fails with EEXIST, and
  // names_exhausted stays false.
  ASSERT_FALSE(fixed);
  EXPECT_FALSE(fixed.error().names_exhausted);
  EXPECT_EQ(fixed.error().error.code, EEXIST);
  EXPECT_EQ(listing(), (std::vector<std::string>{"a", "target"}));
}

mode_t current_umask() {
  // umask can only be read by setting it, so it is set to 0 and then restored.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

mode_t permissions_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
  return status.st_mode & 07777;
}

TEST(Publish, SetsThePermissionsAskedForWhateverTheUmask) {
  ScratchDir scratch;
  const std::string target = scratch.write("target", "old");
  const mode_t saved = ::umask(077);
  // With umask 077, explicit permissions 0644 are still applied exactly, while create_mode 0666
  // alone is masked to 0600.
  ASSERT_TRUE(publish_file(posix_env(), target, "kept mode", {.temporary = {.name = ".t"}, .permissions = 0644}));
  ASSERT_TRUE(publish_file(posix_env(), scratch.path("masked"), "x", {.temporary = {.name = ".m"}, .create_mode = 0666}));
  ::umask(saved);
  EXPECT_EQ(scratch.read("target"), "kept mode");
  EXPECT_EQ(permissions_of(target), 0644u);
  EXPECT_EQ(permissions_of(scratch.path("masked")), 0600u);
  // None of the masked file's bits overlap the process umask now in effect.
  EXPECT_EQ(permissions_of(scratch.path("masked")) & current_umask(), 0u);
}

TEST(Publish, NeverWritesThroughWhatCarriesTheTemporaryName) {
  ScratchDir scratch;
  scratch.write("outside", "keep");
  scratch.mkdir("ws");
  // A symlink and a hard link to "outside" occupy temporary names, and a symlink is the target;
  // none of them may be written through.
  scratch.symlink(scratch.path("outside"), "ws/t.tmp");
  ASSERT_EQ(::link(scratch.path("outside").c_str(), scratch.path("ws/h.tmp").c_str()), 0);
  scratch.symlink(scratch.path("outside"), "ws/linked_target");
  auto directory = posix_env().open_directory(scratch.path("ws"), LastLink::refuse);
  ASSERT_TRUE(directory);
  const auto leftover = [](std::string name) {
    return PublishOptions{.temporary = {.name = std::move(name), .replace_leftover = true}};
  };
  ASSERT_TRUE(publish_file(**directory, "t", "one", leftover("t.tmp")));
  ASSERT_TRUE(publish_file(**directory, "h", "two", leftover("h.tmp")));
  // The linked target is replaced by a regular file rather than followed: "outside" still reads
  // "keep".
  ASSERT_TRUE(publish_file(**directory, "linked_target", "three", leftover("x.tmp")));
  EXPECT_EQ(scratch.read("outside"), "keep");
  EXPECT_EQ(scratch.read("ws/t"), "one");
  EXPECT_EQ(scratch.read("ws/h"), "two");
  EXPECT_FALSE(std::filesystem::is_symlink(scratch.path("ws/linked_target")));
  EXPECT_EQ(scratch.read("ws/linked_target"), "three");

  // Without replace_leftover a taken name fails; a directory in the way always does.
  scratch.write("ws/kept.tmp", "someone's");
  // Without replace_leftover, a taken temporary name fails with EEXIST and its contents stay.
  EXPECT_EQ(publish_file(**directory, "kept", "x", {.temporary = {.name = "kept.tmp"}}).error().error.code, EEXIST);
  EXPECT_EQ(scratch.read("ws/kept.tmp"), "someone's");
  scratch.mkdir("ws/d.tmp");
  // A directory at the temporary name fails even with replace_leftover.
  EXPECT_EQ(publish_file(**directory, "d", "x", leftover("d.tmp")).error().error.code, EEXIST);
}

// A temporary file as its writer holds it mid-write: created, locked, filled.
struct LiveTemporary {
  std::unique_ptr<WritableFile> file;
  std::unique_ptr<FileLock> lock;
};

// The file and its lock are moved out so the caller keeps the lock held; resetting the result
// releases it.
LiveTemporary live_temporary(const std::string& path, std::string_view contents) {
  auto file = posix_env().create_new_file(path);
  EXPECT_TRUE(file) << path;
  auto lock = (*file)->lock();
  EXPECT_TRUE(lock) << path;
  EXPECT_TRUE((*file)->append(contents));
  return {std::move(*file), std::move(*lock)};
}

// The sweep removes ".tmpAAAAAA", which is unlocked and non-empty though young, and ".tmpBBBBBB",
// which is empty and old. It keeps the young empty file, names of the wrong form, a directory, a
// symlink, and the locked file.
TEST(RemoveAbandonedTemporaries, RemovesOnlyWhatNoWriterCanStillRename) {
  ScratchDir scratch;
  const auto put = [&](std::string_view name, std::string_view contents, std::chrono::milliseconds age) {
    testing::age_file(scratch.write(name, contents), age);
  };
  put(".tmpAAAAAA", "written, writer gone", 0ms);
  put(".tmpBBBBBB", "", 3s);           // empty and old: its writer died before it wrote
  put(".tmpCCCCCC", "", 0ms);          // empty and young: its writer may not have locked it yet
  put(".tmpDDDDD", "x", 3s);           // not a temporary name: one character short
  put(".tmpEEEEEE.cbor", "x", 3s);     // nor this
  put(".tmpFF-FFF", "x", 3s);          // nor this
  put("record", "x", 3s);
  scratch.mkdir(".tmpGGGGGG");
  scratch.symlink(scratch.path("record"), ".tmpHHHHHH");
  LiveTemporary live = live_temporary(scratch.path(".tmpIIIIII"), "being written");
  // Aged like the removed files, so only its lock keeps the sweep away.
  testing::age_file(scratch.path(".tmpIIIIII"), 3s);

  EXPECT_EQ(remove_abandoned_temporaries(posix_env(), scratch.root(), ".tmp"), 2u);
  auto names = posix_env().list_directory(scratch.root());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{".tmpCCCCCC", ".tmpDDDDD", ".tmpEEEEEE.cbor", ".tmpFF-FFF", ".tmpGGGGGG",
                                              ".tmpHHHHHH", ".tmpIIIIII", "record"}));

  // Once its writer is gone, the last one goes too.
  live = {};
  // Releasing the lock lets the next sweep take it.
  EXPECT_EQ(remove_abandoned_temporaries(posix_env(), scratch.root(), ".tmp"), 1u);
  EXPECT_FALSE(std::filesystem::exists(scratch.path(".tmpIIIIII")));
}

}  // namespace
}  // namespace vorn::fs
