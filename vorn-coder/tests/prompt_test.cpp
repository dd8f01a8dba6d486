/*
 * Tests the coder's workspace scan and prompt building: which files a task selects, how paths are
 * ordered, how links and listing errors are handled, how file blocks fill a 32000-byte context
 * cap, and how component_less orders paths. Each test builds a fresh scratch workspace through
 * Workspace, whose file() writes a path relative to its root. The scan helper unwraps a scan
 * result and reports the error when there is one.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/diag/diag.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "vorn-coder/src/prompt.hpp"

namespace vorn::coder {
namespace {

namespace stdfs = std::filesystem;
using Paths = std::vector<std::string>;

// A workspace whose files hold "x" unless a test says otherwise.
class Workspace : public testing::ScratchDir {
 public:
  // Writes the contents at a path relative to the scratch root. Tests that depend on file size
  // pass their own contents.
  void file(const std::string& relative, const std::string& contents = "x") const { write(relative, contents); }
};

// A failed scan becomes a non-fatal failure carrying the error's display text. The helper then
// returns an empty list, so the caller's comparison still runs and fails visibly.
Paths scan(const Workspace& ws, std::string_view task) {
  auto found = scan_workspace_for_files(ws.root(), task);
  EXPECT_TRUE(found) << found.error().display();
  return found ? *found : Paths{};
}

TEST(ScanWorkspace, SelectsByPathNameOrStemElseEverything) {
  Workspace ws;
  // No result below ever holds any of these except src/main.rs, src/lib.rs and README.md. Dot
  // directories, target and node_modules at any depth, hidden names, other extensions, the
  // upper-case README.MD, and names with no extension or an empty one are all left out.
  for (const char* path : {"src/main.rs", "src/lib.rs", "README.md", ".git/x.rs", "target/y.rs",
                           "node_modules/z.js", "deep/target/t.rs", "deep/.hidden.rs", "notes.txt", "Makefile",
                           "README.MD", "noext", "trailing."}) {
    ws.file(path);
  }
  // A task selects the files whose path, name or stem it mentions. Matching is case-sensitive, so
  // "MAIN" matches nothing. A task that matches nothing falls back to every eligible file, as
  // "zzz" shows.
  const std::pair<const char*, Paths> cases[] = {
      {"fix a crash in main", {"src/main.rs"}},
      {"zzz", {"README.md", "src/lib.rs", "src/main.rs"}},
      {"MAIN is broken", {"README.md", "src/lib.rs", "src/main.rs"}},
      {"see src/lib.rs and README", {"README.md", "src/lib.rs"}},
      {"lib.rs", {"src/lib.rs"}},
  };
  for (const auto& [task, expected] : cases) EXPECT_EQ(scan(ws, task), expected) << task;
}

TEST(ScanWorkspace, SortsComponentWiseAndMatchesSingleLetterStems) {
  Workspace ws;
  for (const char* path : {"b/c.rs", "a.rs", "a/b.rs"}) ws.file(path);
  // Paths compare component by component: "a/b.rs" sorts before "a.rs" because its first component
  // "a" is a prefix of "a.rs".
  EXPECT_EQ(scan(ws, "q"), (Paths{"a/b.rs", "a.rs", "b/c.rs"}));
  // Single-letter stems: "a crash" holds "a" and "c" but no "b".
  EXPECT_EQ(scan(ws, "a crash"), (Paths{"a.rs", "b/c.rs"}));
  // "cab" holds the letter of every stem yet selects none of them, so stems match whole words
  // rather than substrings. With nothing matched, the scan falls back to everything.
  EXPECT_EQ(scan(ws, "cab"), (Paths{"a/b.rs", "a.rs", "b/c.rs"}));
  // Results are relative to the root passed in, so scanning the subdirectory "a" gives "b.rs", not
  // "a/b.rs".
  EXPECT_EQ(scan_workspace_for_files(ws.root() + "/a", "q").value(), (Paths{"b.rs"}));
}

TEST(ScanWorkspace, FollowsLinksButNotIntoCycles) {
  Workspace ws;
  ws.file("real/lib.rs");
  stdfs::create_directory_symlink(ws.root() + "/real", ws.root() + "/linked");
  stdfs::create_directory_symlink("..", ws.root() + "/real/up");  // a cycle back to the root
  stdfs::create_symlink(ws.root() + "/missing.rs", ws.root() + "/dangling.rs");
  // The linked directory is walked like a real one. The up link back to the root is not followed
  // into another round, and the dangling link is passed over without an error.
  EXPECT_EQ(scan(ws, "q"), (Paths{"linked/lib.rs", "real/lib.rs"}));
}

TEST(ScanWorkspace, ListingFailuresNameTheDirectory) {
  auto missing = scan_workspace_for_files("/nonexistent/ws", "t");
  ASSERT_FALSE(missing);
  // The message names the directory whose listing failed, followed by the OS error text and its
  // number.
  EXPECT_EQ(missing.error().display(), "workspace error: read_dir /nonexistent/ws: No such file or directory (os error 2)");

  Workspace ws;
  ws.file("plain.rs");
  // build_prompt passes the listing error through unchanged when the root is a regular file.
  auto not_directory = build_prompt(ws.root() + "/plain.rs", "t");
  ASSERT_FALSE(not_directory);
  EXPECT_EQ(not_directory.error().display(),
            "workspace error: read_dir " + ws.root() + "/plain.rs: Not a directory (os error 20)");

  // Cut at its NUL byte the path would name the workspace itself.
  const std::string with_nul = ws.root() + std::string("\0/other", 7);
  auto cut = build_prompt(with_nul, "plain");
  ASSERT_FALSE(cut);
  // The listing is refused with error 22 rather than run on the shorter path, and the message
  // quotes the path as given, NUL and all.
  EXPECT_EQ(cut.error().display(), "workspace error: read_dir " + with_nul + ": Invalid argument (os error 22)");
}

// This header comes before the file blocks in every user prompt, even when no block fits.
constexpr std::string_view kUserHead = "Files in the workspace (verbatim contents):\n";

TEST(BuildPrompt, BlocksUpToTheCapAndTheUserTemplate) {
  Workspace ws;
  ws.file("x.md", std::string(31978, 'a'));  // 22 bytes of framing: exactly 32000
  diag::Capture capture;
  // The bytes around "t" are trimmed, leaving the task line "t".
  auto prompt = build_prompt(ws.root(), "  \nt\xE3\x80\x80\n");
  ASSERT_TRUE(prompt) << prompt.error().display();
  EXPECT_EQ(prompt->system, kWholeFileSystemPrompt);
  EXPECT_EQ(prompt->system.size(), 514u);
  EXPECT_EQ(prompt->included_files, Paths{"x.md"});
  // The user text is a "Task:" line, the trimmed task, a blank line and the header, then one block
  // per file: "FILE: path\n", the contents, then "\nEND-FILE\n\n". Here that is 11 + 31978 + 11 =
  // 32000 bytes, which still fits.
  EXPECT_EQ(prompt->user, "Task:\nt\n\n" + std::string(kUserHead) + "FILE: x.md\n" + std::string(31978, 'a') +
                              "\nEND-FILE\n\n");
  // Filling the cap exactly emits no warning.
  EXPECT_TRUE(capture.events().empty());
}

TEST(BuildPrompt, ABlockOverTheCapIsDroppedWithAWarning) {
  Workspace ws;
  // One more byte makes the block 32001 bytes, over the 32000 cap, so the whole block is dropped
  // rather than truncated.
  ws.file("x.md", std::string(31979, 'a'));
  diag::Capture capture;
  auto prompt = build_prompt(ws.root(), "t");
  ASSERT_TRUE(prompt) << prompt.error().display();
  EXPECT_TRUE(prompt->included_files.empty());
  EXPECT_EQ(prompt->user, "Task:\nt\n\n" + std::string(kUserHead));
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "vorn_coder::prompt");
  EXPECT_EQ(events[0].level, diag::Level::warn);
  EXPECT_EQ(events[0].message, "vorn-coder context cap reached; dropping remaining files");
  // In order, the fields are the files included so far, the files the scan found, and the cap in
  // bytes.
  const std::vector<diag::Field> fields = {{"included", "0"}, {"total", "1"}, {"cap", "32000"}};
  ASSERT_EQ(events[0].fields.size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(events[0].fields[i].name, fields[i].name);
    EXPECT_EQ(events[0].fields[i].value, fields[i].value);
  }
}

TEST(BuildPrompt, FilesAfterTheCapPointAreNeverRead) {
  Workspace ws;
  ws.file("a.rs", std::string(20000 - 22, 'a'));  // block of 20000
  ws.file("b.rs", std::string(12001 - 22, 'b'));  // would reach 32001
  ws.file("c.rs", "\xFF");                        // small, but after the cap point and not UTF-8
  diag::Capture capture;
  auto prompt = build_prompt(ws.root(), "q");
  ASSERT_TRUE(prompt) << prompt.error().display();
  EXPECT_EQ(prompt->included_files, Paths{"a.rs"});
  ASSERT_EQ(capture.events().size(), 1u);
  // One file was included of three found. c.rs, though small and not valid UTF-8, raised no error,
  // so building stops at the first block that overflows instead of skipping it and reading on.
  EXPECT_EQ(capture.events()[0].fields[0].value, "1");
  EXPECT_EQ(capture.events()[0].fields[1].value, "3");
}

TEST(BuildPrompt, AnUnreadableFileBeforeTheCapFailsTheBuild) {
  Workspace ws;
  ws.file("a.rs", "ok");
  // Invalid UTF-8 in a file before the cap point fails the whole build with an error naming that
  // file, even though a.rs read fine.
  ws.file("b.rs", "\xC3(");
  auto prompt = build_prompt(ws.root(), "q");
  ASSERT_FALSE(prompt);
  EXPECT_EQ(prompt.error().display(),
            "workspace error: read " + ws.root() + "/b.rs: stream did not contain valid UTF-8");
}

TEST(ComponentLess, OrdersByComponentsThenLength) {
  // This is the expected strict order. The empty path comes first. Bytes compare as unsigned, so
  // "A.rs" precedes "a" and the name made of high bytes comes last. "a/c" precedes "a.rs" because
  // components compare before length.
  const std::vector<std::string> ordered = {"", "A.rs", "a", "a/b", "a/b/c", "a/c", "a.rs", "b", "\xC3\xA9"};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      // Checking every ordered pair, equal ones included, shows the relation is irreflexive and
      // agrees with list order in both directions.
      EXPECT_EQ(component_less(ordered[i], ordered[j]), i < j) << ordered[i] << " vs " << ordered[j];
    }
  }
}

}  // namespace
}  // namespace vorn::coder
