/*
 * Tests the emission classifier and the error texts. A table of cases runs each raw reply through
 * normalize_emission and checks the kind string, the three predicates and the payload accessors. A
 * second test checks that whole_files_emission keeps its pairs unchanged in byte order of paths,
 * and a third pins the display text of every CoderError kind.
 */
#include <gtest/gtest.h>

#include "vorn-coder/src/emission.hpp"
#include "vorn-coder/src/error.hpp"

namespace vorn::coder {
namespace {

// files is compared only in whole_files cases, and text only in the other two.
struct Case {
  const char* name;
  std::string raw;
  std::string kind;
  FileMap files;     // whole_files
  std::string text;  // unified_diff, prose
};

TEST(NormalizeEmission, ClassifiesAndNormalises) {
  // Traces: in "fence keeps carriage returns" the line "```\r" goes, then the closing fence and
  // the last line feed, leaving "a\r\nb\r". In "not headers", " FILE: x" is indented, "FILE:y"
  // lacks the space and "file: z" is lowercase, so all three are contents. In "header path of
  // spaces" the path trims to empty.
  const Case cases[] = {
      {"empty", "", "prose", {}, ""},
      {"white space only", " \n\t\xE3\x80\x80", "prose", {}, ""},
      {"bare fence", "```", "prose", {}, ""},
      {"fence word without line feed", "```python", "prose", {}, "python"},
      {"fenced body", "```rust\nfn main() {}\n```", "prose", {}, "fn main() {}"},
      {"unclosed fence", "```\nsome text\nmore\n\n", "prose", {}, "some text\nmore"},
      {"fence keeps carriage returns", "```\r\na\r\nb\r\n```", "prose", {}, "a\r\nb\r"},
      {"later block wins",
       "```rust\nFILE: a.rs\nfn a(){}\nEND-FILE\nFILE: b.rs\nx\nEND-FILE\nFILE: a.rs\nfn b(){}\n```",
       "whole_files", {{"a.rs", "fn b(){}"}, {"b.rs", "x"}}, ""},
      {"blank contents kept at END-FILE", "FILE: x\n   \nEND-FILE", "whole_files", {{"x", "   "}}, ""},
      {"header path of spaces", "FILE:    \nabc", "whole_files", {{"", "abc"}}, ""},
      {"header as last line", "intro\nFILE: last.rs", "whole_files", {{"last.rs", ""}}, ""},
      {"header after header", "FILE: a\nFILE: b\nbody", "whole_files", {{"b", "body"}}, ""},
      {"blank block dropped by next header", "FILE: a\n  \n\nFILE: b\nbody", "whole_files", {{"b", "body"}}, ""},
      {"not headers", "FILE: a\n FILE: x\nFILE:y\nfile: z\nEND-FILE", "whole_files",
       {{"a", " FILE: x\nFILE:y\nfile: z"}}, ""},
      {"loose END-FILE", "END-FILE\nFILE: a\nx\n  END-FILE  \ny", "whole_files", {{"a", "x"}}, ""},
      {"CRLF blocks use bare line feeds", "FILE: a\r\nl1\r\nl2\r\n\r\nEND-FILE\r\n", "whole_files",
       {{"a", "l1\nl2"}}, ""},
      {"prose around blocks dropped, blocks beat diff markers",
       "Here:\n--- a/x\n+++ b/x\n@@ -1 +1 @@\nFILE: x\nnew\nEND-FILE\nbye", "whole_files", {{"x", "new"}}, ""},
      {"diff", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n", "unified_diff", {}, "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b"},
      {"CRLF diff", "--- a/x\r\n+++ b/x\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n", "unified_diff", {},
       "--- a/x\r\n+++ b/x\r\n@@ -1 +1 @@\r\n-a\r\n+b"},
      {"prose then diff", "Fix:\n--- a/x\n+++ b/x\n@@ -1 +1 @@", "unified_diff", {},
       "Fix:\n--- a/x\n+++ b/x\n@@ -1 +1 @@"},
      {"diff without hunk", "--- a/x\n+++ b/x\n", "prose", {}, "--- a/x\n+++ b/x"},
      {"plus header first", "+++ b/x\n--- a/x\n@@ -1 +1 @@", "prose", {}, "+++ b/x\n--- a/x\n@@ -1 +1 @@"},
  };
  // Every case checks all three predicates, so exactly one must be true.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Emission emission = normalize_emission(c.raw);
    EXPECT_EQ(emission.kind(), c.kind);
    EXPECT_EQ(emission.is_whole_files(), c.kind == "whole_files");
    EXPECT_EQ(emission.is_unified_diff(), c.kind == "unified_diff");
    EXPECT_EQ(emission.is_prose(), c.kind == "prose");
    if (c.kind == "whole_files") {
      // ASSERT_NE ends this case before a null payload pointer would be dereferenced.
      ASSERT_NE(emission.as_whole_files(), nullptr);
      EXPECT_EQ(*emission.as_whole_files(), c.files);
      EXPECT_EQ(emission.as_prose(), nullptr);
    } else if (c.kind == "unified_diff") {
      ASSERT_NE(emission.as_unified_diff(), nullptr);
      EXPECT_EQ(*emission.as_unified_diff(), c.text);
      EXPECT_EQ(emission.as_prose(), nullptr);
      EXPECT_EQ(emission.as_whole_files(), nullptr);
    } else {
      ASSERT_NE(emission.as_prose(), nullptr);
      EXPECT_EQ(*emission.as_prose(), c.text);
      EXPECT_EQ(emission.as_unified_diff(), nullptr);
    }
  }
}

TEST(WholeFilesEmission, KeepsPairsUnchangedInByteOrder) {
  // An empty map still yields the whole_files shape, not prose.
  const Emission empty = whole_files_emission({});
  ASSERT_TRUE(empty.is_whole_files());
  EXPECT_TRUE(empty.as_whole_files()->empty());

  // Keys and contents go in untouched: " y " keeps its spaces and "x\n" its line feed, which
  // normalize_emission would strip.
  const Emission files = whole_files_emission({{"b", "x\n"}, {"\xC3\xA9", ""}, {"B", " y "}, {"a/b", "z"}});
  std::vector<std::string> order;
  for (const auto& [path, contents] : *files.as_whole_files()) order.push_back(path);
  // std::map orders by bytes: "B" precedes the lowercase keys, "a/b" precedes "b", and the
  // non-ASCII key comes last because its first byte, 0xC3, is above every ASCII byte.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a/b", "b", "\xC3\xA9"}));
  EXPECT_EQ(files.as_whole_files()->at("b"), "x\n");
}

TEST(CoderError, DisplayTexts) {
  // The io expectation relies on the system's message for error number 13 as produced by
  // text::os_error_text.
  const std::pair<CoderError, const char*> cases[] = {
      {CoderError::workspace("read_dir /nope: No such file or directory (os error 2)"),
       "workspace error: read_dir /nope: No such file or directory (os error 2)"},
      {CoderError::prompt_too_large(40000, 32000), "prompt too large: 40000 chars > cap 32000"},
      {CoderError::emission_malformed("x"), "emission malformed: x"},
      {CoderError::file_write("x"), "file write failed: x"},
      {CoderError::empty_emission("a.rs"), "file write failed: empty emission for 'a.rs'"},
      {CoderError::diff_not_whole_file("a.rs"),
       "file write failed: emission for 'a.rs' looks like a diff, not a whole file"},
      {CoderError::leaked_file_marker("a.rs"),
       "file write failed: emission for 'a.rs' still begins with a leaked FILE: marker"},
      {CoderError::inference("down"), "inference: down"},
      {CoderError::capability_denied("read-only", "write"), "capability denied: read-only does not permit 'write'"},
      {CoderError::io(13), "io: Permission denied (os error 13)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace vorn::coder
