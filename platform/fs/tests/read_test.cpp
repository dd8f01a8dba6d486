/*
 * Tests read_regular_file and its _at form: the inclusive size cap, empty and large files,
 * trusting the stated size, files that report size 0, refusal of non-regular files, errno
 * reporting, refusing links when asked, and reuse of a caller's buffer.
 */
#include "platform/fs/read.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/testing/scratch_dir.hpp"

namespace vorn::fs {
namespace {

using testing::ScratchDir;

// The cap is inclusive: 100 bytes with cap 100 pass, while 101 fail as too_large, and the error
// records size 101.
TEST(ReadRegularFile, AcceptsAFileAtTheCapAndRefusesOneByteMore) {
  ScratchDir scratch;
  scratch.write("at_cap", std::string(100, 'a'));
  scratch.write("over_cap", std::string(101, 'a'));
  auto at_cap = read_regular_file(scratch.path("at_cap"), {.cap = 100});
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(*at_cap, std::string(100, 'a'));
  auto over_cap = read_regular_file(scratch.path("over_cap"), {.cap = 100});
  ASSERT_FALSE(over_cap);
  EXPECT_EQ(over_cap.error().kind, ReadError::Kind::too_large);
  EXPECT_EQ(over_cap.error().size, 101u);
}

// Default options accept a 300000-byte file.
TEST(ReadRegularFile, ReadsEmptyAndUncappedFiles) {
  ScratchDir scratch;
  scratch.write("empty", "");
  scratch.write("big", std::string(300000, 'x'));
  EXPECT_EQ(read_regular_file(scratch.path("empty")).value(), "");
  EXPECT_EQ(read_regular_file(scratch.path("big")).value().size(), 300000u);
}

// With size_is_final the stated size is trusted; the cap still refuses 100001 bytes. The bytes
// cycle through 'a' to 'w', so any misplaced chunk would break the comparison.
TEST(ReadRegularFile, FinalSizesReadWholeFilesWithinTheCap) {
  ScratchDir scratch;
  const struct {
    std::string name;
    std::size_t size;
    bool accepted;
  } cases[] = {{"empty", 0, true}, {"one", 1, true}, {"at_cap", 100000, true}, {"over_cap", 100001, false}};
  for (const auto& c : cases) {
    std::string contents(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) contents[i] = static_cast<char>('a' + i % 23);
    scratch.write(c.name, contents);
    auto read = read_regular_file(scratch.path(c.name), {.cap = 100000, .size_is_final = true});
    ASSERT_EQ(read.has_value(), c.accepted) << c.name;
    if (c.accepted) EXPECT_EQ(*read, contents) << c.name;
    else EXPECT_EQ(read.error().kind, ReadError::Kind::too_large) << c.name;
  }
}

// The reported size 11 is cap + 1: reading stops one byte past the cap, so a file with no stated
// size reports cap + 1, not its true length.
TEST(ReadRegularFile, BoundsFilesThatReportNoSize) {
  // Files of /proc report size 0 yet hold text: the cap still holds.
  auto whole = read_regular_file("/proc/self/status");
  ASSERT_TRUE(whole);
  EXPECT_GT(whole->size(), 10u);
  auto capped = read_regular_file("/proc/self/status", {.cap = 10});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, ReadError::Kind::too_large);
  EXPECT_EQ(capped.error().size, 11u);
}

// A fifo with no writer would block an ordinary open, so this passing shows the refusal comes
// first. The error carries the S_IF type bits of each file.
TEST(ReadRegularFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  ScratchDir scratch;
  ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0600), 0);
  scratch.mkdir("dir");
  struct Case {
    std::string path;
    mode_t type;
  } cases[] = {{scratch.path("fifo"), S_IFIFO}, {"/dev/zero", S_IFCHR}, {scratch.path("dir"), S_IFDIR}};
  for (const Case& c : cases) {
    auto read = read_regular_file(c.path, {.cap = 5});
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().kind, ReadError::Kind::not_regular) << c.path;
    EXPECT_EQ(read.error().file_type, c.type) << c.path;
  }
}

// A missing file is an os error with ENOENT. Links are followed by default; with follow_links
// false the same link fails with ELOOP.
TEST(ReadRegularFile, ReportsSystemErrorsAndRefusesLinksWhenAsked) {
  ScratchDir scratch;
  scratch.write("file", "text");
  scratch.symlink(scratch.path("file"), "link");
  auto missing = read_regular_file(scratch.path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadError::Kind::os);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(read_regular_file(scratch.path("link")).value(), "text");
  auto refused = read_regular_file(scratch.path("link"), {.follow_links = false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ELOOP);
}

// The shorter second read replaces the buffer's contents entirely instead of overwriting its
// start.
TEST(ReadRegularFile, ReusesTheCallersBuffer) {
  ScratchDir scratch;
  scratch.write("a", "first contents");
  scratch.write("b", "2nd");
  std::string buffer;
  ASSERT_TRUE(read_regular_file_at(AT_FDCWD, scratch.path("a").c_str(), {}, buffer));
  EXPECT_EQ(buffer, "first contents");
  ASSERT_TRUE(read_regular_file_at(AT_FDCWD, scratch.path("b").c_str(), {}, buffer));
  EXPECT_EQ(buffer, "2nd");
}

}  // namespace
}  // namespace vorn::fs
