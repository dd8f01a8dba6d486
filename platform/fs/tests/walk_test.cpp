/*
 * Checks walk and join_path on real trees built in a scratch directory. Each case writes files,
 * directories and symbolic links, runs walk with a Recorder, and compares the recorded "tag:path"
 * strings in callback order. The Recorder's public fields let a case skip names, stop after a
 * count or pass over unlistable directories, so the cases cover byte ordering, skipping, stopping,
 * link cycles, unfollowed links, listing errors, trees deeper than the held descriptors, and path
 * joining.
 */
#include "platform/fs/walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "platform/testing/scratch_dir.hpp"

namespace vorn::fs {
namespace {

using testing::ScratchDir;

// Records what the walk reports, as "d:path", "f:path", "o:path" or "u:path".
class Recorder : public WalkVisitor {
 public:
  std::vector<std::string> seen;
  std::function<bool(std::string_view)> skip = [](std::string_view) { return false; };
  std::size_t stop_after = SIZE_MAX;
  bool pass_over = false;
  std::vector<std::string> unlistable;

  bool skip_name(std::string_view name) override { return skip(name); }
  Flow on_directory(const WalkEntry& entry) override { return record("d", entry); }
  Flow on_file(const WalkEntry& entry) override {
    // Directories never reach on_file, so any kind that is neither regular nor other, such as the
    // unknown kind a failed lookup gives, is tagged u.
    const char* tag = entry.kind == FileKind::regular ? "f" : entry.kind == FileKind::other ? "o" : "u";
    return record(tag, entry);
  }
  bool pass_over_unlistable(std::string_view path, OsError error) override {
    // Records the path and the numeric error code, so the chmod case records the closed
    // directory's path followed by " 13".
    unlistable.push_back(std::string(path) + " " + std::to_string(error.code));
    return pass_over;
  }

 private:
  Flow record(const char* tag, const WalkEntry& entry) {
    seen.push_back(std::string(tag) + ":" + std::string(entry.path));
    // With stop_after 2 the second record returns stop, and the walk ends there.
    return seen.size() >= stop_after ? Flow::stop : Flow::proceed;
  }
};

// Byte order puts "B" (0x42) before "_" (0x5F) before "a" (0x61), and "src" before "src.txt"
// because a prefix sorts first; the whole src subtree is walked at its place, before "src.txt".
TEST(Walk, VisitsDepthFirstInByteOrderOfNames) {
  ScratchDir scratch;
  for (const char* file : {"a.txt", "B.txt", "_x.txt", "src/z", "src.txt", "src/inner/y"}) scratch.write(file, "");
  Recorder recorder;
  // A root ending in "/" gets no second slash in the reported paths.
  ASSERT_TRUE(walk(scratch.root() + "/", {}, recorder));
  const std::string r = scratch.root() + "/";
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"f:" + r + "B.txt", "f:" + r + "_x.txt", "f:" + r + "a.txt",
                                                     "d:" + r + "src", "d:" + r + "src/inner",
                                                     "f:" + r + "src/inner/y", "f:" + r + "src/z",
                                                     "f:" + r + "src.txt"}));
}

TEST(Walk, SkipsNamesBeforeLookingThemUpAndStopsOnRequest) {
  ScratchDir scratch;
  for (const char* file : {"a", "b", "c", "node_modules/x"}) scratch.write(file, "");
  Recorder recorder;
  // node_modules is dropped by name, so its file x never shows up.
  recorder.skip = [](std::string_view name) { return name == "node_modules" || name == "b"; };
  ASSERT_TRUE(walk(scratch.root(), {}, recorder));
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"f:" + scratch.path("a"), "f:" + scratch.path("c")}));

  Recorder stopping;
  stopping.stop_after = 2;
  // Stopping ends the walk successfully, so walk still returns a value.
  ASSERT_TRUE(walk(scratch.root(), {}, stopping));
  EXPECT_EQ(stopping.seen.size(), 2u);
}

TEST(Walk, FollowsLinksButEndsLinkCycles) {
  ScratchDir scratch;
  scratch.write("one/file1", "");
  scratch.write("two/file2", "");
  // one/to_two enters two, whose to_one leads back to one, an ancestor at that point, so it is
  // reported as a directory but not entered; one/up, which points at the root, is treated the same
  // way.
  scratch.symlink("../two", "one/to_two");
  scratch.symlink("../one", "two/to_one");
  scratch.symlink("..", "one/up");
  // A link to a missing target fails the followed lookup, so it is reported with the unknown kind
  // and tag u.
  scratch.symlink("missing", "dangling");
  Recorder recorder;
  ASSERT_TRUE(walk(scratch.root(), {}, recorder));
  // Each directory is entered again only where it is not already being walked.
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{
                               "u:" + scratch.path("dangling"),
                               "d:" + scratch.path("one"),
                               "f:" + scratch.path("one/file1"),
                               "d:" + scratch.path("one/to_two"),
                               "f:" + scratch.path("one/to_two/file2"),
                               "d:" + scratch.path("one/to_two/to_one"),
                               "d:" + scratch.path("one/up"),
                               "d:" + scratch.path("two"),
                               "f:" + scratch.path("two/file2"),
                               "d:" + scratch.path("two/to_one"),
                               "f:" + scratch.path("two/to_one/file1"),
                               "d:" + scratch.path("two/to_one/to_two"),
                               "d:" + scratch.path("two/to_one/up"),
                           }));
}

TEST(Walk, WithoutFollowingLinksReportsThemAsOther) {
  ScratchDir scratch;
  scratch.write("real/f", "");
  scratch.symlink("real", "link");
  Recorder recorder;
  // When links are not followed, the link's listed type alone makes it other, and "link" sorts
  // before "real".
  ASSERT_TRUE(walk(scratch.root(), {.follow_links = false}, recorder));
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"o:" + scratch.path("link"), "d:" + scratch.path("real"),
                                                     "f:" + scratch.path("real/f")}));
}

TEST(Walk, ReportsUnlistableDirectoriesToTheVisitor) {
  ScratchDir scratch;
  Recorder missing;
  auto failed = walk(scratch.path("absent"), {}, missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.code, ENOENT);
  EXPECT_EQ(failed.error().path, scratch.path("absent"));

  scratch.write("file", "");
  Recorder not_directory;
  // O_DIRECTORY makes opening a regular file as the root fail with ENOTDIR.
  failed = walk(scratch.path("file"), {}, not_directory);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.code, ENOTDIR);

  if (testing::running_as_root()) GTEST_SKIP() << "permissions do not bind root";
  scratch.write("closed/inner", "");
  scratch.write("z", "");
  ::chmod(scratch.path("closed").c_str(), 0);
  Recorder strict;
  failed = walk(scratch.root(), {}, strict);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.code, EACCES);
  EXPECT_EQ(failed.error().path, scratch.path("closed"));
  Recorder lenient;
  lenient.pass_over = true;
  // Passing over the closed directory lets the walk reach z, which sorts after closed.
  ASSERT_TRUE(walk(scratch.root(), {}, lenient));
  EXPECT_EQ(lenient.unlistable, (std::vector<std::string>{scratch.path("closed") + " 13"}));
  EXPECT_EQ(lenient.seen.back(), "f:" + scratch.path("z"));
}

TEST(Walk, WalksTreesDeeperThanTheHeldDescriptors) {
  ScratchDir scratch;
  std::string relative = "d";
  // The 80 further levels after the first give 81 nested directories, deeper than the 48 whose
  // descriptors walk holds.
  for (int level = 0; level < 80; ++level) relative += "/d";
  scratch.write(relative + "/leaf", "");
  // The link points at the innermost directory's parent, an ancestor, so it is reported but not
  // entered; "back" sorts before "leaf".
  scratch.symlink("..", relative + "/back");
  Recorder recorder;
  ASSERT_TRUE(walk(scratch.root(), {}, recorder));
  ASSERT_EQ(recorder.seen.size(), 83u);  // 81 directories, the leaf, and the link back up
  EXPECT_EQ(recorder.seen[81], "d:" + scratch.path(relative + "/back"));
  EXPECT_EQ(recorder.seen[82], "f:" + scratch.path(relative + "/leaf"));
}

// An empty left side gives the bare name, and "." is kept as a real component.
TEST(JoinPath, PutsOneSlashBetweenUnlessOneIsThere) {
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a/", "b"), "a/b");
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_EQ(join_path(".", "b"), "./b");
}

}  // namespace
}  // namespace vorn::fs
