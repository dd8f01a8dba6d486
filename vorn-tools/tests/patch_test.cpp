/*
 * Covers the patch pipeline. split_patch_lines cuts text into lines, parse_hunk_range reads one
 * side of an "@@" header, and parse_unified_diff turns a diff into FilePatch records whose Hunk
 * lines are views into the diff text. apply_hunks places each hunk in old contents, allowing drift
 * and white space differences. apply_unified_diff writes the results under a workspace directory,
 * and select_patch_applier picks an applier from the VORN_PATCH_APPLIER environment variable.
 */
#include "vorn-tools/src/patch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdlib.h>

#include <fmt/format.h>

#include "platform/diag/diag.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::tools {
namespace {

using testing::ScratchDir;

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += fmt::format("line {}\n", i);
  return text;
}

// Builds the exact text apply_hunks reports when a hunk cannot be placed. `line` is the hunk's old
// start and `first` is the text of its first context or remove line.
std::string mismatch(std::uint64_t line, std::string_view first) {
  return fmt::format(
      "context mismatch: hunk near line {} does not match the file (no location found within 64 lines even with "
      "whitespace tolerance); first expected context/remove line was '{}'",
      line, first);
}

TEST(SplitPatchLines, CutsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
  using Lines = std::vector<std::string_view>;
  // A final line feed adds no empty line, a carriage return is dropped only right before a line
  // feed, and a lone carriage return stays in the text.
  const std::pair<std::string_view, Lines> cases[] = {
      {"", Lines{}},
      {"a", Lines{"a"}},
      {"a\n", Lines{"a"}},
      {"a\n\n", Lines{"a", ""}},
      {"a\r\nb\r\n", Lines{"a", "b"}},
      {"a\rb\r", Lines{"a\rb\r"}},
      {"\n", Lines{""}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_patch_lines(text), lines) << text;
}

TEST(ParseHunkRange, ReadsStartAndCountWithTheirErrors) {
  using Range = std::pair<std::uint64_t, std::uint64_t>;
  // A missing count means 1, a leading '+' is accepted on both numbers, and the largest 64-bit
  // value still parses.
  EXPECT_EQ(parse_hunk_range("3,4").value(), (Range{3, 4}));
  EXPECT_EQ(parse_hunk_range("7").value(), (Range{7, 1}));
  EXPECT_EQ(parse_hunk_range("+0,+0").value(), (Range{0, 0}));
  EXPECT_EQ(parse_hunk_range("18446744073709551615").value(), (Range{18446744073709551615ULL, 1}));
  // A leading '-', a third number and a trailing space are all invalid digits. The last case shows
  // overflow is reported even though a bad character follows the digits.
  const std::pair<std::string_view, std::string_view> failures[] = {
      {"", "cannot parse integer from empty string"},
      {"1,", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {"1,x", "invalid digit found in string"},
      {"1,2,3", "invalid digit found in string"},
      {"1 ", "invalid digit found in string"},
      {"18446744073709551616", "number too large to fit in target type"},
      {"99999999999999999999x", "number too large to fit in target type"},
  };
  for (const auto& [text, message] : failures) {
    auto parsed = parse_hunk_range(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, message) << text;
  }
}

TEST(ParseUnifiedDiff, ReportsMalformedDiffs) {
  // Line numbers in messages are 1-based. A "---" on the last line still wants a "+++". /dev/null
  // cannot be a target, and "b/" with nothing after it leaves no path. A hunk header needs exactly
  // one old and one new range.
  const std::pair<std::string_view, std::string_view> failures[] = {
      {"just prose\n", "no file patches found in diff"},
      {"x\n--- a\nnot plus\n", "expected +++ header after --- at line 2"},
      {"--- a\n", "expected +++ header after --- at line 1"},
      {"--- a\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n", "cannot determine target path from: +++ /dev/null"},
      {"--- a\n+++ b/\n@@ -1 +1 @@\n", "cannot determine target path from: +++ b/"},
      {"--- a\n+++ b/f\n", "file patch for 'f' has no hunks"},
      {"--- a\n+++ b/f\n@@ -1 @@\n", "malformed hunk header: @@ -1 @@"},
      {"--- a\n+++ b/f\n@@ -1 +1 +1 @@\n", "malformed hunk header: @@ -1 +1 +1 @@"},
      {"--- a\n+++ b/f\n@@ -1,x +1 @@\n", "invalid digit found in string"},
      {"--- a\n+++ b/f\n@@ -1 +1,y @@\n", "invalid digit found in string"},
  };
  for (const auto& [diff, message] : failures) {
    auto parsed = parse_unified_diff(diff);
    ASSERT_FALSE(parsed) << diff;
    EXPECT_EQ(parsed.error().message, message) << diff;
  }
}

TEST(ParseUnifiedDiff, ReadsPathsHeadersAndBodies) {
  auto parsed = parse_unified_diff(
      "preamble\n"
      "--- a/x\n+++ a/keep\tstamp\n@@ -2,3 +2,3 @@ fn section\n ctx\n-old\n+new\n\n\\ No newline at end of file\n"
      "---\n"
      "--- not a header\n"
      "@@\u3000-5\u2003+6\n+added\n");
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->size(), 1u);
  const FilePatch& patch = (*parsed)[0];
  // Only a "b/" prefix is stripped, so "a/" stays, and the tab and what follows it stay in the
  // path.
  EXPECT_EQ(patch.path, "a/keep\tstamp");
  ASSERT_EQ(patch.hunks.size(), 1u);  // "@@\u3000" is no hunk header: it needs "@@ "
  const Hunk& hunk = patch.hunks[0];
  EXPECT_EQ(hunk.old_start, 2u);
  std::vector<std::pair<LineKind, std::string_view>> lines;
  for (const HunkLine& line : hunk.lines) lines.emplace_back(line.kind, line.text);
  EXPECT_EQ(lines, (std::vector<std::pair<LineKind, std::string_view>>{
                       {LineKind::context, "ctx"},
                       {LineKind::remove, "old"},
                       {LineKind::add, "new"},
                       {LineKind::context, ""},
                       {LineKind::remove, "--"},
                       {LineKind::remove, "-- not a header"},
                       {LineKind::context, "@@\u3000-5\u2003+6"},
                       {LineKind::add, "added"},
                   }));

  // After "@@ " the ranges may be separated by Unicode spaces, so the old start still parses as 5.
  auto unicode_spaces = parse_unified_diff("--- a\n+++ b\n@@ \u3000-5\u2003+6\u00a0 @@\n+x\n");
  ASSERT_TRUE(unicode_spaces);
  EXPECT_EQ((*unicode_spaces)[0].hunks[0].old_start, 5u);
}

TEST(ParseUnifiedDiff, EndsBodiesAtTheNextFileOfAGitDiff) {
  // Each "diff --git" line closes the body before it, so the first file keeps just its two lines
  // instead of taking the git header lines as context.
  auto parsed = parse_unified_diff(
      "diff --git a/one b/one\nindex 1..2 100644\n--- a/one\n+++ b/one\n@@ -1 +1 @@\n-a\n+b\n"
      "diff --git a/two b/two\nindex 3..4 100644\n--- a/two\n+++ b/two\n@@ -1 +1 @@\n-c\n+d\n");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].path, "one");
  EXPECT_EQ((*parsed)[0].hunks[0].lines.size(), 2u);
  EXPECT_EQ((*parsed)[1].path, "two");
}

// One apply_hunks case: old contents, the hunk text that follows the file headers, and the result
// expected.
struct Placement {
  const char* name;
  std::string old_contents;
  std::string hunks;  // hunk text after the file headers
  std::string expected;
};

TEST(ApplyHunks, PlacesEachHunkNearItsLineWithTolerance) {
  const std::string hundred = numbered_lines(100);
  std::string twice_indented = "  keep\nx\n";
  for (int i = 0; i < 500; ++i) twice_indented += "filler\n";
  twice_indented += "  keep\n";
  const Placement cases[] = {
      {"drift of 64 after", hundred, "@@ -1,1 +1,1 @@\n-line 65\n+changed\n",
       [&] { std::string t = hundred; t.replace(t.find("line 65\n"), 8, "changed\n"); return t; }()},
      {"drift of 64 before", hundred, "@@ -70,1 +70,1 @@\n-line 6\n+changed\n",
       [&] { std::string t = hundred; t.replace(t.find("line 6\n"), 7, "changed\n"); return t; }()},
      {"the later of two equal matches", "x\na\nb\nc\nd\ne\nx\nf\n", "@@ -4,1 +4,1 @@\n-x\n+y\n",
       "x\na\nb\nc\nd\ne\ny\nf\n"},
      {"trailing white space forgiven", "a  \nb\t\nc\n", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n", "a  \nB\nc\n"},
      {"indentation forgiven, the file's lines kept", "  a\n\u3000b\nc\n", "@@ -1,2 +1,2 @@\n a\n-b\n+B\n",
       "  a\nB\nc\n"},
      {"insertion before the named line", "1\n2\n3\n4\n", "@@ -3,0 +3,1 @@\n+new\n", "1\n2\nnew\n3\n4\n"},
      {"insertion at the top", "1\n2\n", "@@ -0,0 +1,1 @@\n+new\n", "new\n1\n2\n"},
      {"insertion past the end", "1\n", "@@ -9,0 +2,1 @@\n+new\n", "1\nnew\n"},
      {"crlf comes out as lf", "a\r\nb\r\n", "@@ -2,1 +2,1 @@\n-b\n+c\n", "a\nc\n"},
      {"no final newline is kept", "a\nb", "@@ -2,1 +2,1 @@\n-b\n+c\n\\ No newline at end of file\n", "a\nc"},
      {"removing the only line", "only\n", "@@ -1,1 +0,0 @@\n-only\n", "\n"},
      {"two hunks in order", "1\n2\n3\n4\n5\n", "@@ -1,1 +1,1 @@\n-1\n+one\n@@ -5,1 +5,1 @@\n-5\n+five\n",
       "one\n2\n3\n4\nfive\n"},
  };
  for (const Placement& c : cases) {
    const std::string diff = "--- a/f\n+++ b/f\n" + c.hunks;  // the hunks are views into it
    auto patch = parse_unified_diff(diff);
    ASSERT_TRUE(patch) << c.name;
    auto applied = apply_hunks(c.old_contents, (*patch)[0].hunks);
    ASSERT_TRUE(applied) << c.name << ": " << applied.error().message;
    EXPECT_EQ(*applied, c.expected) << c.name;
  }
}

// Every rejected placement except an overlap is reported with the same mismatch text, whatever the
// cause.
TEST(ApplyHunks, FailsWhenNoPlacementIsCloseEnoughOrUnique) {
  const std::string hundred = numbered_lines(100);
  std::string duplicated = "  keep\nx\n";
  for (int i = 0; i < 500; ++i) duplicated += "filler\n";
  duplicated += "  keep\n";
  const struct {
    const char* name;
    std::string old_contents;
    std::string hunks;
    std::string message;
  } cases[] = {
      {"drift of 65", hundred, "@@ -1,1 +1,1 @@\n-line 66\n+changed\n", mismatch(1, "line 66")},
      {"tolerant match found twice", duplicated, "@@ -1,1 +1,1 @@\n-keep\n+k\n", mismatch(1, "keep")},
      {"context longer than the file", "a\n", "@@ -1,2 +1,2 @@\n a\n-b\n", mismatch(1, "a")},
      {"hunks out of order", "1\n2\n3\n4\n5\n", "@@ -5,1 +5,1 @@\n-5\n+five\n@@ -1,1 +1,1 @@\n-1\n+one\n",
       "context mismatch: hunk near line 1 resolves to line 1 which overlaps an already-applied hunk"},
  };
  for (const auto& c : cases) {
    const std::string diff = "--- a/f\n+++ b/f\n" + c.hunks;  // the hunks are views into it
    auto patch = parse_unified_diff(diff);
    ASSERT_TRUE(patch) << c.name;
    auto applied = apply_hunks(c.old_contents, (*patch)[0].hunks);
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error().message, c.message) << c.name;
  }
}

TEST(ApplyHunks, LinesThatAreNotUtf8AreComparedAsTheyAre) {
  // The old text ends in the lead byte of a four-byte sequence, in a buffer
  // of exactly its size: the tolerant pass must not read past its end.
  const std::string_view old_text = "b  \n\xF0";
  // A bare char array holds exactly the text with no NUL after it, so any read past the end leaves
  // the buffer.
  const auto buffer = std::make_unique<char[]>(old_text.size());
  std::copy(old_text.begin(), old_text.end(), buffer.get());
  const std::string diff = "--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-b\n+B\n";
  auto patch = parse_unified_diff(diff);
  ASSERT_TRUE(patch);
  auto applied = apply_hunks(std::string_view(buffer.get(), old_text.size()), (*patch)[0].hunks);
  ASSERT_TRUE(applied) << applied.error().message;
  // The trailing partial sequence is passed on unchanged, and no line feed is added since the old
  // text ended without one.
  EXPECT_EQ(*applied, "B\n\xF0");

  // In such a line the ASCII white space is still forgiven.
  const std::string tabbed = "--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-x\xFF\n+y\n";
  auto tabbed_patch = parse_unified_diff(tabbed);
  ASSERT_TRUE(tabbed_patch);
  EXPECT_EQ(apply_hunks("x\xFF\t\n", (*tabbed_patch)[0].hunks).value_or("<failed>"), "y\n");
}

// Every file patch is resolved, and every path checked, before anything is written. So a failing
// hunk or an escaping path in the second patch leaves the first file untouched.
TEST(ApplyUnifiedDiff, WritesNothingUnlessEveryFilePatchApplies) {
  ScratchDir scratch;
  scratch.write("ws/one", "a\n");
  scratch.write("ws/two", "c\n");
  auto failed = apply_unified_diff(scratch.path("ws"),
                                   "--- a/one\n+++ b/one\n@@ -1 +1 @@\n-a\n+b\n"
                                   "--- a/two\n+++ b/two\n@@ -1 +1 @@\n-zzz\n+d\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, mismatch(1, "zzz"));
  EXPECT_EQ(scratch.read("ws/one"), "a\n");

  auto escaping = apply_unified_diff(scratch.path("ws"),
                                     "--- a/one\n+++ b/one\n@@ -1 +1 @@\n-a\n+b\n"
                                     "--- a/x\n+++ b/../x\n@@ -0,0 +1 @@\n+x\n");
  ASSERT_FALSE(escaping);
  EXPECT_EQ(escaping.error().message,
            "refusing to write '../x': path escapes the workspace (absolute or `..` component)");
  EXPECT_EQ(scratch.read("ws/one"), "a\n");
}

// In the first file, "--- comment" in a body is a remove line of "-- comment". The third patch
// names "two" again as "./two" and applies to the text the second patch produced, giving "d\ne\n".
TEST(ApplyUnifiedDiff, AppliesGitDiffsAndRepeatedPathsInSequence) {
  ScratchDir scratch;
  scratch.write("ws/one", "a\n-- comment\n");
  scratch.write("ws/two", "c\n");
  ASSERT_TRUE(apply_unified_diff(scratch.path("ws"),
                                 "diff --git a/one b/one\nindex 1..2 100644\n--- a/one\n+++ b/one\n"
                                 "@@ -1,2 +1,1 @@\n a\n--- comment\n"
                                 "diff --git a/two b/two\nindex 3..4 100644\n--- a/two\n+++ b/two\n"
                                 "@@ -1 +1 @@\n-c\n+d\n"
                                 "--- a/two\n+++ ./two\n@@ -1 +1,2 @@\n d\n+e\n"));
  EXPECT_EQ(scratch.read("ws/one"), "a\n");
  EXPECT_EQ(scratch.read("ws/two"), "d\ne\n");
}

// The order is reversed here: the failure happens while writing, after "one" is written, and that
// write stays. The parent "blocker" is a regular file, so creating a directory for blocker/new
// fails.
TEST(ApplyUnifiedDiff, KeepsEarlierWritesWhenALaterWriteFails) {
  ScratchDir scratch;
  scratch.write("ws/one", "a\n");
  scratch.write("ws/blocker", "");
  auto failed = apply_unified_diff(scratch.path("ws"),
                                   "--- a/one\n+++ b/one\n@@ -1 +1 @@\n-a\n+b\n"
                                   "--- /dev/null\n+++ b/blocker/new\n@@ -0,0 +1 @@\n+n\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "File exists (os error 17)");
  EXPECT_EQ(scratch.read("ws/one"), "b\n");
}

// A target that is not valid UTF-8 or is a directory is refused with its read error, before any
// hunk is tried.
TEST(ApplyUnifiedDiff, RefusesTargetsThatAreNotReadableText) {
  ScratchDir scratch;
  scratch.write("ws/latin1", "caf\xe9\n");
  scratch.mkdir("ws/dir");
  const std::pair<std::string, std::string> cases[] = {
      {"latin1", "stream did not contain valid UTF-8"},
      {"dir", "Is a directory (os error 21)"},
  };
  for (const auto& [name, message] : cases) {
    auto failed = apply_unified_diff(scratch.path("ws"), "--- a\n+++ b/" + name + "\n@@ -1 +1 @@\n+x\n");
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(failed.error().message, message);
  }
}

// Only the fuzzy applier exists here. An unset variable or exactly "fuzzy" is silent, any other
// value (matched case-sensitively, even an empty one) warns, and "diffy" gets its own warning
// about the missing feature.
TEST(SelectPatchApplier, FallsBackToFuzzyWithAWarning) {
  const struct {
    const char* value;  // nullptr: unset
    std::vector<std::string> messages;
    std::string field;
  } cases[] = {
      {nullptr, {}, ""},
      {"fuzzy", {}, ""},
      {"FUZZY", {"unknown VORN_PATCH_APPLIER; using fuzzy"}, "FUZZY"},
      {"", {"unknown VORN_PATCH_APPLIER; using fuzzy"}, ""},
      {"diffy",
       {"VORN_PATCH_APPLIER=diffy requested but the `applier-diffy` feature is not compiled in; falling back to the "
        "fuzzy applier"},
       ""},
  };
  for (const auto& c : cases) {
    // This changes the whole process's environment, so it is unset after the loop to keep other
    // tests from seeing it.
    if (c.value) ::setenv("VORN_PATCH_APPLIER", c.value, 1);
    else ::unsetenv("VORN_PATCH_APPLIER");
    diag::Capture capture;
    EXPECT_EQ(select_patch_applier().name(), "fuzzy");
    std::vector<std::string> messages;
    for (const diag::Event& event : capture.events()) {
      EXPECT_EQ(event.target, "vorn_tools::patch");
      EXPECT_EQ(event.level, diag::Level::warn);
      messages.push_back(event.message);
      // Only the unknown-value warning carries a field: "applier" holding the raw value.
      if (event.message.starts_with("unknown")) {
        ASSERT_EQ(event.fields.size(), 1u);
        EXPECT_EQ(event.fields[0].name, "applier");
        EXPECT_EQ(event.fields[0].value, c.field);
      }
    }
    EXPECT_EQ(messages, c.messages) << (c.value ? c.value : "unset");
  }
  ::unsetenv("VORN_PATCH_APPLIER");
}

}  // namespace
}  // namespace vorn::tools
