#include "platform/fs/write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/testing/scratch_dir.hpp"

namespace vorn::fs {
namespace {

using testing::ScratchDir;

TEST(CreateDirectories, CreatesMissingAncestorsAndAcceptsExistingOnes) {
  ScratchDir scratch;
  ASSERT_TRUE(create_directories(scratch.path("a//b/c/")));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path("a/b/c")));
  EXPECT_TRUE(create_directories(scratch.path("a/b")));
  scratch.write("file", "");
  auto blocked = create_directories(scratch.path("file/sub"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ENOTDIR);
  auto occupied = create_directories(scratch.path("file"));
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error().code, EEXIST);
}

TEST(ReplaceFileAt, ReplacesTheTargetThroughTheTemporaryName) {
  ScratchDir scratch;
  scratch.write("target", "old");
  ::chmod(scratch.path("target").c_str(), 0444);
  auto dir = open_directory(scratch.root());
  ASSERT_TRUE(dir);
  ASSERT_TRUE(replace_file_at(dir->get(), "target.tmp", "target", "new contents", {.mode = 0640}));
  EXPECT_EQ(scratch.read("target"), "new contents");
  EXPECT_FALSE(std::filesystem::exists(scratch.path("target.tmp")));
  struct stat status;
  ASSERT_EQ(::stat(scratch.path("target").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  ASSERT_TRUE(replace_file_at(dir->get(), "target.tmp", "target", "durable", {.durable = true}));
  EXPECT_EQ(scratch.read("target"), "durable");
}

TEST(ReplaceFileAt, NeverWritesThroughWhatCarriesTheTemporaryName) {
  ScratchDir scratch;
  scratch.write("outside", "keep");
  scratch.mkdir("ws");
  scratch.symlink(scratch.path("outside"), "ws/t.tmp");
  ASSERT_EQ(::link(scratch.path("outside").c_str(), scratch.path("ws/h.tmp").c_str()), 0);
  scratch.symlink(scratch.path("outside"), "ws/linked_target");
  auto dir = open_directory(scratch.path("ws"));
  ASSERT_TRUE(dir);
  ASSERT_TRUE(replace_file_at(dir->get(), "t.tmp", "t", "one"));
  ASSERT_TRUE(replace_file_at(dir->get(), "h.tmp", "h", "two"));
  ASSERT_TRUE(replace_file_at(dir->get(), "x.tmp", "linked_target", "three"));
  EXPECT_EQ(scratch.read("outside"), "keep");
  EXPECT_EQ(scratch.read("ws/t"), "one");
  EXPECT_EQ(scratch.read("ws/h"), "two");
  EXPECT_FALSE(std::filesystem::is_symlink(scratch.path("ws/linked_target")));
  EXPECT_EQ(scratch.read("ws/linked_target"), "three");

  scratch.mkdir("ws/d.tmp");
  auto blocked = replace_file_at(dir->get(), "d.tmp", "d", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, EEXIST);
}

TEST(SyncParentDirectory, SyncsTheDirectoryHoldingTheName) {
  ScratchDir scratch;
  scratch.mkdir("d");
  const struct {
    std::string path;
    int error;  // 0: synced
  } cases[] = {
      {scratch.path("d/x"), 0}, {scratch.path("d/"), 0},          {"/x", 0}, {"x", 0}, {"", 0},
      {"/", 0},                 {scratch.path("missing/x"), ENOENT},
  };
  for (const auto& c : cases) {
    const auto synced = sync_parent_directory(c.path);
    EXPECT_EQ(synced ? 0 : synced.error().code, c.error) << c.path;
  }
}

TEST(RealPath, ResolvesLinksAndReportsMissingPaths) {
  ScratchDir scratch;
  scratch.mkdir("real");
  scratch.symlink("real", "link");
  EXPECT_EQ(real_path(scratch.path("link/.")).value(), real_path(scratch.path("real")).value());
  EXPECT_EQ(real_path(scratch.path("absent")).error().code, ENOENT);
}

}  // namespace
}  // namespace vorn::fs
