// One behaviour table for every Env: the real file system and the one in
// memory must answer each operation alike.

#include "platform/fs/env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/testing/memory_env.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::fs {
namespace {

using Result = std::expected<void, OsError>;

// Drops the value but keeps the error, so operations with different results fit the one row type
// of the table below.
template <class T>
Result drop_value(const std::expected<T, OsError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// Runs each test against the Env the parameter names: posix_env over a scratch directory, or a
// MemoryEnv whose base is /base.
class EnvContract : public ::testing::TestWithParam<std::string_view> {
 public:
  void SetUp() override { make_tree(); }

  // A fresh Env holding base/dir/f ("data") and base/file ("hello").
  void make_tree() {
    // emplace replaces any tree from an earlier call, so each call starts over with only dir/f and
    // file.
    if (GetParam() == "posix") {
      scratch_.emplace();
      base_ = scratch_->root();
      env_ = &posix_env();
    } else {
      memory_.emplace();
      base_ = "/base";
      env_ = &*memory_;
      // The base directory /base is made before the tree is put into it.
      ASSERT_TRUE(env_->create_directories(base_));
    }
    ASSERT_TRUE(env_->create_directories(path("dir")));
    put("dir/f", "data");
    put("file", "hello");
  }

  Env& env() { return *env_; }
  // path("dir/") keeps its trailing slash, and some cases depend on that.
  std::string path(std::string_view relative) const { return base_ + "/" + std::string(relative); }

  // Goes through create_new_file, so a name that already exists fails the assertion. An ASSERT
  // inside this helper ends only the helper, not the test.
  void put(std::string_view relative, std::string_view contents) {
    auto file = env_->create_new_file(path(relative));
    ASSERT_TRUE(file) << relative << ": " << file.error().display();
    ASSERT_TRUE((*file)->append(contents));
    ASSERT_TRUE((*file)->close());
  }
  // Every read failure, whatever its kind, becomes nullopt.
  std::optional<std::string> get(std::string_view relative) {
    std::string out;
    if (!env_->read_file(path(relative), {}, out)) return std::nullopt;
    return out;
  }

 private:
  // Only one of scratch_ and memory_ holds a value, as the parameter chooses; env_ points into
  // memory_ or at posix_env.
  std::optional<testing::ScratchDir> scratch_;
  std::optional<MemoryEnv> memory_;
  std::string base_;
  Env* env_ = nullptr;
};

// The name generator turns each parameter into the test-name suffix, as in
// Each/EnvContract.ListsNamesInByteOrder/posix.
INSTANTIATE_TEST_SUITE_P(Each, EnvContract, ::testing::Values("posix", "memory"),
                         [](const auto& info) { return std::string(info.param); });

// Each row names an operation and the error number it must give on a freshly built tree, with 0
// for success.
TEST_P(EnvContract, AnswersEachOperationWithTheSameErrorNumber) {
  using Op = std::function<Result(EnvContract&)>;
  // Each factory captures its names by value and gives an Op that runs later, against whichever
  // tree is current at that point.
  auto status = [](std::string name) { return Op([=](EnvContract& t) { return drop_value(t.env().status(t.path(name))); }); };
  auto create = [](std::string name) {
    return Op([=](EnvContract& t) { return drop_value(t.env().create_new_file(t.path(name))); });
  };
  auto rename_exclusive = [](std::string from, std::string to) {
    return Op([=](EnvContract& t) { return t.env().rename_exclusive(t.path(from), t.path(to)); });
  };
  auto rename_replace = [](std::string from, std::string to) {
    return Op([=](EnvContract& t) { return t.env().rename_replace(t.path(from), t.path(to)); });
  };
  auto remove = [](std::string name) { return Op([=](EnvContract& t) { return t.env().remove_file(t.path(name)); }); };
  auto mkdirs = [](std::string name) {
    return Op([=](EnvContract& t) { return t.env().create_directories(t.path(name)); });
  };
  auto sync_dir = [](std::string name) {
    return Op([=](EnvContract& t) { return t.env().sync_directory(t.path(name)); });
  };
  auto list = [](std::string name) {
    return Op([=](EnvContract& t) { return drop_value(t.env().list_directory(t.path(name))); });
  };
  auto lock = [](std::string name) { return Op([=](EnvContract& t) { return drop_value(t.env().lock_file(t.path(name))); }); };
  auto real = [](std::string name) { return Op([=](EnvContract& t) { return drop_value(t.env().real_path(t.path(name))); }); };
  auto remove_unlocked = [](std::string name) {
    return Op([=](EnvContract& t) { return t.env().remove_unlocked_file(t.path(name)); });
  };
  auto open_dir = [](std::string name) {
    return Op([=](EnvContract& t) { return drop_value(t.env().open_directory(t.path(name), LastLink::refuse)); });
  };
  // A ReadError is reduced to its code, so only the error number is compared, as for the other
  // operations.
  auto read = [](std::string name) {
    return Op([=](EnvContract& t) -> Result {
      std::string out;
      auto read = t.env().read_file(t.path(name), {}, out);
      if (!read) return std::unexpected(OsError{read.error().code});
      return {};
    });
  };
  // The explicit length keeps the embedded NUL; built from the literal alone, the string would end
  // after "n".
  const std::string nul("n\0ul", 4);

  const struct {
    const char* what;
    Op op;
    int code;  // 0: success
  } cases[] = {
      {"status of a file", status("file"), 0},
      {"status of a missing name", status("missing"), ENOENT},
      {"status below a file", status("file/x"), ENOTDIR},
      {"status of a file named as a directory", status("file/"), ENOTDIR},
      {"status through dot-dot", status("dir/../file"), 0},
      {"create a new file", create("new"), 0},
      {"create over a file", create("file"), EEXIST},
      {"create over a directory", create("dir"), EEXIST},
      {"create in a missing directory", create("missing/x"), ENOENT},
      {"create below a file", create("file/x"), ENOTDIR},
      {"exclusive rename to a new name", rename_exclusive("file", "dir/g"), 0},
      {"exclusive rename onto a file", rename_exclusive("file", "dir/f"), EEXIST},
      {"exclusive rename onto a directory", rename_exclusive("file", "dir"), EEXIST},
      {"exclusive rename of a missing file", rename_exclusive("missing", "new"), ENOENT},
      {"exclusive rename into a missing directory", rename_exclusive("file", "missing/x"), ENOENT},
      {"replacing rename onto a file", rename_replace("file", "dir/f"), 0},
      {"replacing rename to a new name", rename_replace("file", "new"), 0},
      {"replacing rename onto a directory", rename_replace("file", "dir"), EISDIR},
      {"replacing rename of a missing file", rename_replace("missing", "new"), ENOENT},
      {"remove a file", remove("file"), 0},
      {"remove a directory", remove("dir"), EISDIR},
      {"remove a missing name", remove("missing"), ENOENT},
      {"create directories", mkdirs("a/b/c"), 0},
      {"create an existing directory", mkdirs("dir"), 0},
      {"create directories with dot pieces", mkdirs("dir/./x/../y/"), 0},
      {"create a directory over a file", mkdirs("file"), EEXIST},
      {"create a directory below a file", mkdirs("file/sub"), ENOTDIR},
      {"sync a directory", sync_dir("dir"), 0},
      {"sync a file as a directory", sync_dir("file"), ENOTDIR},
      {"sync a missing directory", sync_dir("missing"), ENOENT},
      {"list a file", list("file"), ENOTDIR},
      {"list a missing directory", list("missing"), ENOENT},
      {"lock a new lock file", lock("lock"), 0},
      {"lock an existing file", lock("file"), 0},
      {"lock a directory", lock("dir"), EISDIR},
      {"lock in a missing directory", lock("missing/lock"), ENOENT},
      {"canonical path of a missing name", real("missing"), ENOENT},
      {"canonical path below a file", real("file/x"), ENOTDIR},
      {"remove an unlocked file", remove_unlocked("file"), 0},
      {"remove an unlocked directory", remove_unlocked("dir"), EISDIR},
      {"remove a missing unlocked file", remove_unlocked("missing"), ENOENT},
      {"open a directory", open_dir("dir"), 0},
      {"open a file as a directory", open_dir("file"), ENOTDIR},
      {"open a missing directory", open_dir("missing"), ENOENT},
      // A NUL byte would cut the path short: every operation refuses it.
      {"status with a NUL", status(nul), kNulInPath.code},
      {"read with a NUL", read(nul), kNulInPath.code},
      {"create with a NUL", create(nul), kNulInPath.code},
      {"exclusive rename from a NUL", rename_exclusive(nul, "new"), kNulInPath.code},
      {"exclusive rename to a NUL", rename_exclusive("file", nul), kNulInPath.code},
      {"replacing rename to a NUL", rename_replace("file", nul), kNulInPath.code},
      {"remove with a NUL", remove(nul), kNulInPath.code},
      {"remove unlocked with a NUL", remove_unlocked(nul), kNulInPath.code},
      {"create directories with a NUL", mkdirs("dir/" + nul), kNulInPath.code},
      {"sync a directory with a NUL", sync_dir(nul), kNulInPath.code},
      {"list with a NUL", list(nul), kNulInPath.code},
      {"lock with a NUL", lock(nul), kNulInPath.code},
      {"canonical path with a NUL", real(nul), kNulInPath.code},
      {"open a directory with a NUL", open_dir(nul), kNulInPath.code},
  };
  // The tree is rebuilt before every case so that no case's change carries into the next. After
  // "exclusive rename to a new name", file would be missing, and "exclusive rename onto a file"
  // would give ENOENT instead of EEXIST.
  for (const auto& c : cases) {
    make_tree();
    const Result result = c.op(*this);
    // Success counts as code 0, the value the rows use for it.
    EXPECT_EQ(result ? 0 : result.error().code, c.code) << c.what;
  }
  // Nothing was made for a path with a NUL, not even under its cut-short name.
  EXPECT_EQ(env().status(path("n")).error().code, ENOENT);
  // "dir/n" is where the create-directories case with a NUL would have left its cut-short name.
  EXPECT_EQ(env().status(path("dir/n")).error().code, ENOENT);
}

// The Env from open_directory resolves relative names inside dir for reads, creates, renames,
// directory creation, syncs, listings and locks.
TEST_P(EnvContract, ADirectoryEnvTakesRelativePathsFromItsDirectory) {
  auto directory = env().open_directory(path("dir"), LastLink::refuse);
  ASSERT_TRUE(directory);
  Env& dir = **directory;
  std::string out;
  ASSERT_TRUE(dir.read_file("f", {}, out));
  EXPECT_EQ(out, "data");
  auto file = dir.create_new_file("g");
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->append("new"));
  ASSERT_TRUE((*file)->close());
  ASSERT_TRUE(dir.rename_replace("g", "h"));
  ASSERT_TRUE(dir.create_directories("sub/deeper"));
  // "." names the opened directory itself.
  ASSERT_TRUE(dir.sync_directory("."));
  EXPECT_EQ(get("dir/h"), "new");
  // g no longer appears because it was renamed to h, and sub is listed beside the files.
  EXPECT_EQ(dir.list_directory(".").value(), (std::vector<std::string>{"f", "h", "sub"}));
  EXPECT_EQ(dir.status("sub/deeper")->kind, FileKind::directory);
  // Absolute paths keep their meaning; a relative canonical path is not offered.
  EXPECT_EQ(dir.status(path("file"))->size, 5u);
  // real_path of a relative name answers ENOTSUP in a directory Env.
  EXPECT_EQ(dir.real_path("f").error().code, ENOTSUP);
  auto lock = dir.lock_file("lock");
  ASSERT_TRUE(lock);
  // Once the directory Env is gone, the lock it gave is still held, so the root Env's attempt gets
  // EWOULDBLOCK.
  directory->reset();  // the lock outlives the Env it came from
  EXPECT_EQ(env().lock_file(path("dir/lock")).error().code, EWOULDBLOCK);
}

// A lock taken through a WritableFile stays after the file is closed, until the lock object itself
// is released.
TEST_P(EnvContract, AFilesLockOutlivesItsCloseAndBlocksItsRemoval) {
  auto file = env().create_new_file(path("tmp"));
  ASSERT_TRUE(file);
  auto lock = (*file)->lock();
  ASSERT_TRUE(lock);
  ASSERT_TRUE((*file)->set_permissions(0640));
  ASSERT_TRUE((*file)->append("x"));
  ASSERT_TRUE((*file)->close());
  // The closed file refuses a further lock with EBADF, while the earlier lock still holds.
  EXPECT_EQ((*file)->lock().error().code, EBADF);
  EXPECT_EQ(env().status(path("tmp"))->permissions, 0640u);
  // While the lock is held, both another lock and remove_unlocked_file get EWOULDBLOCK, and the
  // file stays readable.
  EXPECT_EQ(env().lock_file(path("tmp")).error().code, EWOULDBLOCK);
  EXPECT_EQ(env().remove_unlocked_file(path("tmp")).error().code, EWOULDBLOCK);
  EXPECT_EQ(get("tmp"), "x");
  // Releasing the lock is what lets the removal succeed.
  lock->reset();
  ASSERT_TRUE(env().remove_unlocked_file(path("tmp")));
  EXPECT_EQ(get("tmp"), std::nullopt);
}

// status reports the kind and size, and read_file applies its cap to the 5 bytes of file.
TEST_P(EnvContract, ReadsFilesWithinTheCap) {
  auto status = env().status(path("file"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, FileKind::regular);
  EXPECT_EQ(status->size, 5u);
  EXPECT_EQ(env().status(path("dir"))->kind, FileKind::directory);

  // out starts non-empty to show that read_file replaces its contents.
  std::string out = "previous";
  ASSERT_TRUE(env().read_file(path("file"), {.cap = 5}, out));
  EXPECT_EQ(out, "hello");
  // A cap of 4 refuses the 5-byte file, and the error carries the size 5.
  auto over = env().read_file(path("file"), {.cap = 4}, out);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ReadError::Kind::too_large);
  EXPECT_EQ(over.error().size, 5u);
  auto directory = env().read_file(path("dir"), {}, out);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, ReadError::Kind::not_regular);
  // file_type holds only the S_IFMT bits of the opened file.
  EXPECT_EQ(directory.error().file_type, static_cast<mode_t>(S_IFDIR));
  auto missing = env().read_file(path("missing"), {}, out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadError::Kind::os);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_P(EnvContract, RenamesKeepOrReplaceWhatTheTargetHeld) {
  put("other", "other bytes");
  // An exclusive rename onto an existing name fails with EEXIST and leaves both files as they
  // were.
  ASSERT_EQ(env().rename_exclusive(path("other"), path("file")).error().code, EEXIST);
  EXPECT_EQ(get("other"), "other bytes");
  EXPECT_EQ(get("file"), "hello");

  // A replacing rename puts the source's bytes under the target's name, and the source name
  // disappears.
  ASSERT_TRUE(env().rename_replace(path("other"), path("file")));
  EXPECT_EQ(get("file"), "other bytes");
  EXPECT_EQ(get("other"), std::nullopt);

  ASSERT_TRUE(env().rename_exclusive(path("file"), path("dir/moved")));
  EXPECT_EQ(get("dir/moved"), "other bytes");
  EXPECT_EQ(env().status(path("file")).error().code, ENOENT);
}

// An open file keeps writing to the same file after its name changes, so writes before and after
// the rename both reach published.
TEST_P(EnvContract, AFileBeingWrittenFollowsItsRename) {
  auto file = env().create_new_file(path("tmp"));
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->append("one "));
  ASSERT_TRUE(env().rename_exclusive(path("tmp"), path("published")));
  ASSERT_TRUE((*file)->append("two"));
  ASSERT_TRUE((*file)->sync());
  ASSERT_TRUE((*file)->close());
  // Appending after close fails with EBADF.
  EXPECT_EQ((*file)->append("late").error().code, EBADF);
  EXPECT_EQ(get("published"), "one two");
}

// Listings are sorted by bytes, so upper case comes first: "B" (0x42) before "a" (0x61).
TEST_P(EnvContract, ListsNamesInByteOrder) {
  put("dir/b", "");
  put("dir/B", "");
  ASSERT_TRUE(env().create_directories(path("dir/a/deeper")));
  // The directory a is listed like any other entry, but its contents are not: a listing covers one
  // level.
  EXPECT_EQ(env().list_directory(path("dir")).value(), (std::vector<std::string>{"B", "a", "b", "f"}));
  ASSERT_TRUE(env().remove_file(path("dir/b")));
  // A trailing slash names the same directory.
  EXPECT_EQ(env().list_directory(path("dir/")).value(), (std::vector<std::string>{"B", "a", "f"}));
  EXPECT_EQ(env().list_directory(path("dir/a/deeper")).value(), std::vector<std::string>{});
  // The prefix filter is byte-exact: "B" keeps B and drops b.
  EXPECT_EQ(env().list_directory(path("dir"), "B").value(), std::vector<std::string>{"B"});
  EXPECT_EQ(env().list_directory(path("dir"), "x").value(), std::vector<std::string>{});
}

// A lock is exclusive even within one process: a second lock_file on the same name fails until the
// first one is destroyed. Locking leaves the file's contents alone.
TEST_P(EnvContract, ALockIsHeldOnceAndLeavesItsFile) {
  put("locks", "kept");
  {
    auto held = env().lock_file(path("locks"));
    ASSERT_TRUE(held);
    auto second = env().lock_file(path("locks"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, EWOULDBLOCK);
  }
  auto again = env().lock_file(path("locks"));
  ASSERT_TRUE(again) << "released with its owner";
  EXPECT_EQ(get("locks"), "kept");
}

TEST_P(EnvContract, CanonicalPathsResolveDotsAndSeparators) {
  const auto direct = env().real_path(path("dir/f"));
  ASSERT_TRUE(direct);
  EXPECT_TRUE(direct->ends_with("/dir/f")) << *direct;
  // Doubled slashes, dot and dot-dot resolve to the same canonical path as the direct one.
  EXPECT_EQ(env().real_path(path("dir//./../dir/f")), direct);
  EXPECT_EQ(env().real_path(path("dir/")), env().real_path(path("dir")));
}

// Only the real file system is tested here, with its links made through ScratchDir.
TEST(PosixEnv, LinksInTheLastPlaceAreNotFollowedWhereRefused) {
  testing::ScratchDir scratch;
  scratch.mkdir("real");
  scratch.write("real/file", "x");
  scratch.symlink("real", "dir_link");
  scratch.symlink("real/file", "file_link");
  scratch.symlink("real/lock", "lock_link");
  Env& env = posix_env();
  // With LastLink::refuse, a link to a directory fails with ELOOP; with follow, it opens.
  EXPECT_EQ(env.open_directory(scratch.path("dir_link"), LastLink::refuse).error().code, ELOOP);
  EXPECT_TRUE(env.open_directory(scratch.path("dir_link"), LastLink::follow));
  // A refused link is reported as the link itself, of kind other, while following it reaches the
  // regular file.
  EXPECT_EQ(env.status(scratch.path("file_link"), LastLink::refuse)->kind, FileKind::other);
  EXPECT_EQ(env.status(scratch.path("file_link"))->kind, FileKind::regular);
  // lock_link points at a name that does not exist. lock_file refuses to create through it, so
  // real/lock is never made, as the listing at the end confirms.
  EXPECT_EQ(env.lock_file(scratch.path("lock_link")).error().code, ELOOP);
  // remove_unlocked_file fails with ELOOP on a link as its last component.
  EXPECT_EQ(env.remove_unlocked_file(scratch.path("file_link")).error().code, ELOOP);
  EXPECT_EQ(env.list_directory(scratch.path("real")).value(), std::vector<std::string>{"file"});
}

// A directory Env holds the directory's descriptor, so it follows the directory through a rename
// and never reaches a new directory made under the old name.
TEST(PosixEnv, ADirectoryEnvStaysWithTheDirectoryItOpened) {
  testing::ScratchDir scratch;
  scratch.mkdir("d");
  auto directory = posix_env().open_directory(scratch.path("d"), LastLink::refuse);
  ASSERT_TRUE(directory);
  ASSERT_EQ(::rename(scratch.path("d").c_str(), scratch.path("moved").c_str()), 0);
  scratch.mkdir("d");
  ASSERT_TRUE((*directory)->create_new_file("x"));
  EXPECT_TRUE(std::filesystem::exists(scratch.path("moved/x")));
  EXPECT_FALSE(std::filesystem::exists(scratch.path("d/x")));
}

// flock's lock belongs to the open file that the child inherits, so the child's release must only
// close its copy.
TEST(PosixEnv, AForkedChildDoesNotReleaseItsParentsLock) {
  testing::ScratchDir scratch;
  Env& env = posix_env();
  auto held = env.lock_file(scratch.path("lock"));
  ASSERT_TRUE(held);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit skips the child's exit handlers, so nothing else of the test process runs in the
    // child.
    held->reset();  // the child's copy goes: it must only close its descriptor
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A fresh attempt from the parent still gets EWOULDBLOCK, which shows the lock survived the
  // child's release.
  auto second = env.lock_file(scratch.path("lock"));
  ASSERT_FALSE(second) << "the parent's lock was released by the child";
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
}

}  // namespace
}  // namespace vorn::fs
