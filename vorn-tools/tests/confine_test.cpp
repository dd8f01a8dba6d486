/*
 * Tests the workspace write and read helpers by what they leave on disk and the exact messages
 * they return. A path is refused for its text by ensure_inside_workspace, and for where its
 * directories resolve by write_file_atomically, including while another process races a swap.
 * Other tests cover keys longer than PATH_MAX, link and read-only targets, system errors, the
 * capped UTF-8 reader and in-order writing by apply_whole_files. Each test builds its own tree in
 * a ScratchDir, and messages are compared as whole strings.
 */
#include "vorn-tools/src/confine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/fd.hpp"
#include "platform/fs/read.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::tools {
namespace {

using testing::ScratchDir;

// The refusal text is matched exactly in several tests, so any change to its wording in the code
// must be made here too.
std::string refusal(std::string_view path) {
  return "refusing to write '" + std::string(path) + "': path escapes the workspace (absolute or `..` component)";
}

TEST(EnsureInsideWorkspace, RefusesPathsThatLeaveOrNameTheRoot) {
  // "a/../b.txt" is refused although it would end inside, so any `..` component counts; "", "."
  // and "./" name the root itself.
  for (std::string_view path : {"../x", "/etc/x", "a/../../x", "a/../b.txt", "", ".", "./"}) {
    auto checked = ensure_inside_workspace(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error().message, refusal(path));
  }
  // Doubled separators and "." components are accepted.
  for (std::string_view path : {"a.txt", "./a.txt", "a//b.txt", "a/./b"}) EXPECT_TRUE(ensure_inside_workspace(path));
}

TEST(WriteFileAtomically, CreatesDirectoriesAndWritesTheBytesAsGiven) {
  ScratchDir scratch;
  // The missing directories a and b are created on the way.
  ASSERT_TRUE(write_file_atomically(scratch.path("ws"), "a/b/c.txt", "x"));
  EXPECT_EQ(scratch.read("ws/a/b/c.txt"), "x");
  // "a//b/./d.txt" lands at a/b/d.txt, and the CRLF is kept byte for byte.
  ASSERT_TRUE(write_file_atomically(scratch.path("ws"), "a//b/./d.txt", "line\r\n"));
  EXPECT_EQ(scratch.read("ws/a/b/d.txt"), "line\r\n");
  // No leftover file with the .vorn-tmp suffix remains beside the written one.
  EXPECT_FALSE(std::filesystem::exists(scratch.path("ws/a/b/d.vorn-tmp")));
}

TEST(WriteFileAtomically, RefusesDirectoriesThatResolveOutsideTheWorkspace) {
  ScratchDir scratch;
  scratch.mkdir("ws/inner");
  scratch.mkdir("outside");
  scratch.symlink(scratch.path("outside"), "ws/link");
  scratch.symlink("inner", "ws/alias");
  scratch.symlink("link", "ws/chain");
  // round_trip climbs out of ws in its text but resolves to ws/inner.
  scratch.symlink("../ws/inner", "ws/round_trip");
  // Direct and chained links to outside get the same refusal text as a path that escapes in its
  // text.
  for (std::string_view path : {"link/f", "link/sub/f", "chain/f"}) {
    auto written = write_file_atomically(scratch.path("ws"), path, "x");
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error().message, refusal(path));
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path("outside")));
  // Links that resolve inside the workspace are fine.
  ASSERT_TRUE(write_file_atomically(scratch.path("ws"), "alias/f", "y"));
  // Accepted, so the check follows where the directory resolves, not the link's text.
  ASSERT_TRUE(write_file_atomically(scratch.path("ws"), "round_trip/g", "z"));
  EXPECT_EQ(scratch.read("ws/inner/f"), "y");
  EXPECT_EQ(scratch.read("ws/inner/g"), "z");
}

// Another process exchanges a workspace directory with a link to a directory
// outside, over and over, while files are written through it: every write
// lands inside or is refused, and nothing appears outside.
TEST(WriteFileAtomically, DirectoriesSwappedForLinksMidWriteNeverLeadOutside) {
  ScratchDir scratch;
  scratch.mkdir("ws/a/b");
  scratch.mkdir("outside/b");
  scratch.symlink(scratch.path("outside"), "swap");
  const std::string directory = scratch.path("ws/a");
  const std::string link = scratch.path("swap");
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // RENAME_EXCHANGE swaps the two names atomically, so ws/a alternates between the real
    // directory and the link to outside until the child is killed.
    for (;;) ::renameat2(AT_FDCWD, directory.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  }
  int refused = 0;
  int written = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    // Even rounds rewrite one existing file; odd ones create one of 50 new directories, so both
    // paths race the swap.
    const std::string path = i % 2 == 0 ? "a/b/f.txt" : "a/b/new" + std::to_string(i % 50) + "/f.txt";
    auto result = write_file_atomically(scratch.path("ws"), path, "x");
    if (result) {
      ++written;
    } else if (result.error().message == refusal(path)) {
      ++refused;
    }
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  std::vector<std::string> outside;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path("outside"))) {
    outside.push_back(entry.path().string());
  }
  // outside/b was there before the race, so any other entry would be something written through the
  // link.
  EXPECT_EQ(outside, std::vector<std::string>{scratch.path("outside/b")});
  // Both outcomes were met, so the swaps really raced the writes.
  EXPECT_GT(written, 0);
  EXPECT_GT(refused, 0);
}

// A key longer than the longest path the system takes is written all the
// same: each directory is reached by its one name from the one before it.
TEST(WriteFileAtomically, WritesKeysLongerThanTheLongestPath) {
  ScratchDir scratch;
  // 24 names of 200 bytes plus their slashes give 24 × 201 = 4824 bytes, which the assertion below
  // checks is above PATH_MAX.
  constexpr int levels = 24;
  const std::string name(200, 'd');
  std::string key;
  for (int level = 0; level < levels; ++level) key += name + "/";
  ASSERT_GT(key.size(), std::size_t{PATH_MAX});
  ASSERT_TRUE(write_file_atomically(scratch.path("ws"), key + "f.txt", "deep"));
  // A second write at the same depth replaces the first.
  ASSERT_TRUE(write_file_atomically(scratch.path("ws"), key + "f.txt", "again"));

  // Read back by descriptors too; every 8 levels the rest of the chain moves
  // up to the scratch root, so that every piece can be removed by its path.
  fs::UniqueFd root(::open(scratch.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::UniqueFd current(::open(scratch.path("ws").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int level = 1; level <= levels; ++level) {
    // O_NOFOLLOW makes every level a real directory rather than a link.
    fs::UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(next) << level;
    if (level % 8 == 0) {
      // The moved chain is still reached through `next`, so the walk goes on by descriptor.
      ASSERT_EQ(::renameat(current.get(), name.c_str(), root.get(), ("cut" + std::to_string(level)).c_str()), 0);
    }
    current = std::move(next);
  }
  std::string contents;
  ASSERT_TRUE(fs::read_regular_file_at(current.get(), "f.txt", {}, contents));
  EXPECT_EQ(contents, "again");
}

TEST(WriteFileAtomically, ReplacesLinksAndReadOnlyFilesButNeverWritesThroughThem) {
  ScratchDir scratch;
  scratch.write("outside.txt", "keep");
  scratch.write("ws/ro.txt", "old");
  ::chmod(scratch.path("ws/ro.txt").c_str(), 0444);
  scratch.symlink(scratch.path("outside.txt"), "ws/target.txt");
  // A link sits at the name the temporary file would take for planted.md, yet outside.txt keeps
  // "keep".
  scratch.symlink(scratch.path("outside.txt"), "ws/planted.vorn-tmp");
  ASSERT_TRUE(write_file_atomically(scratch.path("ws"), "ro.txt", "new"));
  ASSERT_TRUE(write_file_atomically(scratch.path("ws"), "target.txt", "replaced"));
  ASSERT_TRUE(write_file_atomically(scratch.path("ws"), "planted.md", "via temp"));
  EXPECT_EQ(scratch.read("outside.txt"), "keep");
  EXPECT_EQ(scratch.read("ws/ro.txt"), "new");
  // The link itself is replaced by a regular file.
  EXPECT_FALSE(std::filesystem::is_symlink(scratch.path("ws/target.txt")));
  EXPECT_EQ(scratch.read("ws/target.txt"), "replaced");
  EXPECT_EQ(scratch.read("ws/planted.md"), "via temp");
}

TEST(WriteFileAtomically, ReportsSystemErrors) {
  ScratchDir scratch;
  scratch.write("ws/file", "");
  // A path through a regular file gives EEXIST. The system's text is passed on as "text (os error
  // N)".
  auto blocked = write_file_atomically(scratch.path("ws"), "file/x.txt", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "File exists (os error 17)");
  scratch.mkdir("ws/dir");
  auto directory = write_file_atomically(scratch.path("ws"), "dir", "x");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "Is a directory (os error 21)");
  // An embedded NUL byte gives EINVAL.
  auto nul = write_file_atomically(scratch.path("ws"), std::string_view("a\0b", 3), "x");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "Invalid argument (os error 22)");
}

TEST(ReadTextFileCapped, ReadsUpToTheCapAsValidUtf8) {
  ScratchDir scratch;
  // Exactly kReadCap bytes pass and one more fails; the message shows the cap as 5242880.
  scratch.write("at_cap", std::string(kReadCap, 'a'));
  scratch.write("over_cap", std::string(kReadCap + 1, 'a'));
  scratch.write("bad", "a\xff");
  scratch.write("cut", "ab\xc3");
  // A byte order mark and CRLF come back unchanged.
  scratch.write("bom", "\xef\xbb\xbfx\r\n");
  scratch.mkdir("dir");
  ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_text_file_capped(scratch.path("at_cap")).value().size(), kReadCap);
  EXPECT_EQ(read_text_file_capped(scratch.path("bom")).value(), "\xef\xbb\xbfx\r\n");
  // An invalid byte and a sequence cut short at the end are reported differently, each with its
  // byte index.
  const std::pair<std::string, std::string> failures[] = {
      {scratch.path("over_cap"), "file too large: 5242881 bytes (max 5242880)"},
      {scratch.path("bad"), "file is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {scratch.path("cut"), "file is not valid UTF-8: incomplete utf-8 byte sequence from index 2"},
      {scratch.path("missing"), "No such file or directory (os error 2)"},
      {scratch.path("dir"), "Is a directory (os error 21)"},
      {scratch.path("fifo"), "file is not a regular file"},
      {"/dev/zero", "file is not a regular file"},
  };
  for (const auto& [path, message] : failures) {
    auto read = read_text_file_capped(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().message, message);
  }
}

TEST(ApplyWholeFiles, WritesInOrderAndStopsAtTheFirstRefusal) {
  ScratchDir scratch;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"ok.txt", "1"}, {"../bad.txt", "2"}, {"later.txt", "3"}};
  // Writing stops at "../bad.txt": ok.txt stays written, later.txt is never written, and nothing
  // is created outside the workspace.
  auto written = apply_whole_files(scratch.path("ws"), files);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, refusal("../bad.txt"));
  EXPECT_EQ(scratch.read("ws/ok.txt"), "1");
  EXPECT_FALSE(std::filesystem::exists(scratch.path("ws/later.txt")));
  EXPECT_FALSE(std::filesystem::exists(scratch.path("bad.txt")));
}

}  // namespace
}  // namespace vorn::tools
