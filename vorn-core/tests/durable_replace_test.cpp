// Replacing a configuration file: modes kept, failures that leave the target
// and no temporary file behind, and the real path of a file not yet made.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/testing/fault_env.hpp"
#include "platform/testing/memory_env.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/fs/write.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "vorn-core/src/load/durable_replace.hpp"

namespace vorn::core::load {
namespace {

class Replace : public ::testing::Test {
 protected:
  // Lists a subdirectory through the real POSIX environment. If the listing fails, it returns the
  // single name "<unlistable>", so an exact-names check fails instead of matching an empty list.
  std::vector<std::string> names(std::string_view relative) const {
    return fs::posix_env().list_directory(dir_.path(relative)).value_or(std::vector<std::string>{"<unlistable>"});
  }

  // Each test gets its own scratch directory, and the relative paths below resolve under its root.
  testing::ScratchDir dir_;
};

TEST_F(Replace, KeepsTheTargetsModeWhateverTheUmask) {
  const std::string target = dir_.write("d/config.toml", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // A umask of 022 still allows a 0644 mode, so the later 0600 check shows the mode came from the
  // old target.
  const mode_t saved = ::umask(022);
  // The umask is put back right after the call, before any assertion can end the test, so 022
  // never leaks into later tests.
  auto replaced = durable_replace(target, "new text\n");
  ::umask(saved);
  ASSERT_TRUE(replaced) << replaced.error().chained_display();
  EXPECT_EQ(dir_.read("d/config.toml"), "new text\n");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  // Masking with 07777 drops the file-type bits of st_mode, leaving only permission, setuid,
  // setgid and sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // The target is the only entry left, so no temporary file stayed beside it.
  EXPECT_EQ(names("d"), std::vector<std::string>{"config.toml"});
}

TEST_F(Replace, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  // A directory that is not empty cannot be renamed over.
  dir_.write("d/config.toml/inside", "x");
  // The target is a directory holding a file.
  const std::string target = dir_.path("d/config.toml");
  auto replaced = durable_replace(target, "new");
  ASSERT_FALSE(replaced);
  const auto* failure = replaced.error().find<DurableReplaceError>();
  ASSERT_NE(failure, nullptr);
  // Not committed, because the failure came before the new text took the target's place.
  EXPECT_FALSE(failure->committed());
  // The OS message appears twice: the wrapper's own display already ends with its source, and the
  // chained display appends that source again.
  EXPECT_EQ(replaced.error().chained_display(),
            "could not replace " + target + ": Is a directory (os error 21): Is a directory (os error 21)");
  EXPECT_EQ(names("d"), std::vector<std::string>{"config.toml"});
  EXPECT_EQ(dir_.read("d/config.toml/inside"), "x");
}

TEST_F(Replace, AnUnwritableDirectoryLeavesTheTarget) {
  // Root ignores directory permission bits, so the 0555 directory would not stop the replace.
  if (testing::running_as_root()) GTEST_SKIP() << "permissions do not bind root";
  const std::string target = dir_.write("d/config.toml", "old");
  // Without write permission on the directory, no new entry such as a temporary file can be made
  // in it.
  ASSERT_EQ(::chmod(dir_.path("d").c_str(), 0555), 0);
  auto replaced = durable_replace(target, "new");
  ASSERT_EQ(::chmod(dir_.path("d").c_str(), 0755), 0);
  ASSERT_FALSE(replaced);
  // The chain is only the OS error here, with no "could not replace" prefix.
  EXPECT_EQ(replaced.error().chained_display(), "Permission denied (os error 13)");
  EXPECT_EQ(dir_.read("d/config.toml"), "old");
  EXPECT_EQ(names("d"), std::vector<std::string>{"config.toml"});
}

TEST_F(Replace, NeedsAFileName) {
  // The path ends in "..", so it has no final file name to replace.
  auto replaced = durable_replace(dir_.path("d/.."), "x");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().display(), dir_.path("d/..") + " has no file name");
}

TEST_F(Replace, DebugFormNamesItsFields) {
  const DurableReplaceError error("/c", true, fs::OsError{5});
  EXPECT_EQ(error.debug(), R"(DurableReplaceError { path: "/c", committed: true, source: Os { code: 5 } })");
  EXPECT_EQ(error.display(), "replaced /c, but could not durably sync its parent directory: "
                             "Input/output error (os error 5)");
}

TEST_F(Replace, CanonicalPaths) {
  // The root with symbolic links resolved, because the canonical results are compared against it.
  const std::string real = fs::real_path(dir_.root()).value();
  dir_.write("real/config.toml", "");
  dir_.symlink("real", "link");
  EXPECT_EQ(canonical_config_path(dir_.path("link/config.toml")).value(), real + "/real/config.toml");
  // A file not yet made, in directories not yet made: they are created.
  EXPECT_EQ(canonical_config_path(dir_.path("link/new/deeper/config.toml")).value(),
            real + "/real/new/deeper/config.toml");
  // Only "deeper" is under real/new: the missing directories were made, but the file was not.
  EXPECT_EQ(names("real/new"), std::vector<std::string>{"deeper"});

  auto no_name = canonical_config_path(dir_.path("made/.."));
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().display(), dir_.path("made/..") + " has no file name");
  // An empty listing, rather than "<unlistable>", shows that "made" exists and holds nothing.
  EXPECT_EQ(names("made"), std::vector<std::string>{});
}

// Each step failing once, on a file system that records what each left: a
// failure before the rename leaves the old text and no temporary file (a
// write that stopped half way included); a failed directory sync after the
// rename leaves the new text, reported as not known to be durable.
TEST(ReplaceFaults, EachStepFailingLeavesTheOldTextOrReportsTheNewOne) {
  // This path exists only in the in-memory file system.
  const std::string target = "/cfg/config.toml";
  struct Case {
    fs::EnvCall call;
    int code;
    std::string display;  // chained
    // Whether the failure is reported as coming after the rename.
    bool committed;
  };
  const std::string no_space = "No space left on device (os error 28)";
  const std::string io = "Input/output error (os error 5)";
  const Case cases[] = {
      {fs::EnvCall::create_new_file, ENOSPC, no_space, false},
      {fs::EnvCall::set_permissions, EPERM, "Operation not permitted (os error 1)", false},
      {fs::EnvCall::append, ENOSPC, no_space, false},
      {fs::EnvCall::sync, EIO, io, false},
      {fs::EnvCall::close, EIO, io, false},
      {fs::EnvCall::rename_replace, EXDEV,
       "could not replace " + target + ": Invalid cross-device link (os error 18): Invalid cross-device link (os error 18)",
       false},
      {fs::EnvCall::sync_directory, EIO,
       "replaced " + target + ", but could not durably sync its parent directory: " + io + ": " + io, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    // A fresh memory system and fault layer for each case, so a fault armed for one case cannot
    // reach the next.
    fs::MemoryEnv memory;
    fs::FaultEnv env(memory);
    ASSERT_TRUE(env.create_directories("/cfg", 0777));
    {
      // The old file is written through the fault layer before any fault is armed, so its calls
      // count toward calls().
      auto old = env.create_new_file(target, 0600);
      ASSERT_TRUE(old && (*old)->append("old text\n") && (*old)->close());
    }
    // calls(c.call) + 1 picks the next call of that kind, which is the first one durable_replace
    // makes. For example, setup made one append, so the append fault hits call 2.
    env.fail_call(c.call, env.calls(c.call) + 1, c.code);
    auto replaced = durable_replace(target, "a new text that is long enough to be cut\n", env);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().chained_display(), c.display);
    const auto* failure = replaced.error().find<DurableReplaceError>();
    // A failure with no DurableReplaceError in its chain counts as not committed.
    EXPECT_EQ(failure != nullptr && failure->committed(), c.committed);
    std::string text;
    // Reads straight from memory, past the fault layer, to see exactly what the steps left.
    ASSERT_TRUE(memory.read_file(target, {}, text));
    EXPECT_EQ(text, c.committed ? "a new text that is long enough to be cut\n" : "old text\n");
    EXPECT_EQ(memory.status(target)->permissions, 0600u);
    // Whatever step failed, no temporary file remains in the directory.
    EXPECT_EQ(memory.list_directory("/cfg").value(), std::vector<std::string>{"config.toml"});
  }
}

}  // namespace
}  // namespace vorn::core::load
