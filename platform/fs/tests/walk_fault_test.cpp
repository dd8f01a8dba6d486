// A listing that fails part way (an I/O error from readdir) must not look like
// a shorter listing. Linked with --wrap=readdir so the test can inject it.

#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/testing/scratch_dir.hpp"
#include "platform/fs/walk.hpp"

extern "C" dirent* __real_readdir(DIR* directory);

namespace {
// Entries returned before the injected failure; negative: no failure.
int entries_before_failure = -1;
}  // namespace

extern "C" dirent* __wrap_readdir(DIR* directory) {
  if (entries_before_failure == 0) {
    errno = EIO;
    return nullptr;
  }
  if (entries_before_failure > 0) --entries_before_failure;
  return __real_readdir(directory);
}

namespace vorn::fs {
namespace {

class Collect : public WalkVisitor {
 public:
  bool pass_over = false;
  std::vector<std::string> errors;
  Flow on_file(const WalkEntry&) override { return Flow::proceed; }
  bool pass_over_entry_error(std::string_view path, OsError error) override {
    errors.push_back(std::string(path) + " " + std::to_string(error.code));
    return pass_over;
  }
};

TEST(WalkFault, AFailedEntryReadIsReportedNotTakenForTheEndOfTheListing) {
  testing::ScratchDir scratch;
  scratch.write("a.txt", "a");
  scratch.write("b.txt", "b");
  const std::string& root = scratch.root();

  for (const bool pass_over : {false, true}) {
    Collect visitor;
    visitor.pass_over = pass_over;
    entries_before_failure = 1;
    auto walked = walk(root, {}, visitor);
    entries_before_failure = -1;
    ASSERT_EQ(visitor.errors.size(), 1u);
    EXPECT_EQ(visitor.errors[0], root + " " + std::to_string(EIO));
    EXPECT_EQ(walked.has_value(), pass_over);
    if (!walked) {
      EXPECT_TRUE(walked.error().while_reading_entries);
      EXPECT_EQ(walked.error().error.code, EIO);
    }
  }
}

}  // namespace
}  // namespace vorn::fs
