/*
 * Checks create_directories, sync_parent_directory and real_path against a scratch directory,
 * covering both success and the error codes each one reports.
 */
#include "platform/fs/write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/fs/posix_env.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::fs {
namespace {

using testing::ScratchDir;

TEST(CreateDirectories, CreatesMissingAncestorsAndAcceptsExistingOnes) {
  ScratchDir scratch;
  // Doubled and trailing slashes are accepted, and the missing a and a/b are created on the way
  // down.
  ASSERT_TRUE(create_directories(scratch.path("a//b/c/")));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path("a/b/c")));
  EXPECT_TRUE(create_directories(scratch.path("a/b")));
  scratch.write("file", "");
  auto blocked = create_directories(scratch.path("file/sub"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ENOTDIR);
  // A file standing where the directory should be is not accepted as existing, so mkdir's EEXIST
  // comes back.
  auto occupied = create_directories(scratch.path("file"));
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error().code, EEXIST);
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
  // Only the case with a missing parent fails; bare names, the empty path and the root all
  // succeed.
  for (const auto& c : cases) {
    const auto synced = sync_parent_directory(posix_env(), c.path);
    EXPECT_EQ(synced ? 0 : synced.error().code, c.error) << c.path;
  }
}

TEST(RealPath, ResolvesLinksAndReportsMissingPaths) {
  ScratchDir scratch;
  scratch.mkdir("real");
  scratch.symlink("real", "link");
  // Resolving link/. goes through the link, so both paths give the same canonical form.
  EXPECT_EQ(real_path(scratch.path("link/.")).value(), real_path(scratch.path("real")).value());
  EXPECT_EQ(real_path(scratch.path("absent")).error().code, ENOENT);
}

}  // namespace
}  // namespace vorn::fs
