// The parser against a corpus of TOML 1.1 documents: every valid document
// parses into the expected tree and renders back byte for byte through the
// editor; every invalid document is refused with a positioned parse error.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/toml/document.hpp"
#include "platform/toml/edit/document.hpp"
#include "platform/toml/tests/tree_dump.hpp"

namespace vorn::toml {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that carriage returns, a byte-order mark and invalid UTF-8 reach the
// parser exactly as stored; the byte-for-byte render check and the lone-cr and invalid-utf8 cases
// depend on it. If the file cannot be opened, no characters are copied and the result is empty.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lists only the `.toml` files of a corpus folder, so the `.tree` files beside them are skipped.
// The list is sorted because directory iteration order is unspecified, which keeps runs and
// failure traces in a stable order.
std::vector<fs::path> corpus(const char* folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(VORN_TOML_CORPUS_DIR) / folder)) {
    if (entry.path().extension() == ".toml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Corpus, ValidDocumentsGiveTheExpectedTree) {
  const auto files = corpus("valid");
  // A lower bound on the count, so that a wrong or empty corpus directory fails here instead of
  // letting the loop pass with nothing checked.
  ASSERT_GE(files.size(), 30u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = read_file(file);
    auto document = parse_document(text);
    ASSERT_TRUE(document.has_value()) << document.error().display();
    // The expected dump sits beside the document under the same stem. Trailing line breaks of that
    // file are dropped before comparing, so `.tree` files may end with a newline or not.
    std::string expected = read_file(fs::path(file).replace_extension(".tree"));
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(testing::dump(document->root()), expected);
  }
}

TEST(Corpus, EditorRendersEveryValidDocumentUnchanged) {
  // The editor is checked on its own parse path: rendering must reproduce the original text
  // exactly, comments, spacing and line endings included.
  for (const fs::path& file : corpus("valid")) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = read_file(file);
    auto document = edit::Document::parse(text);
    ASSERT_TRUE(document.has_value()) << document.error().display();
    EXPECT_EQ(document->render(), text);
    // A copy renders the same: nothing refers back into the parsed text.
    const edit::Document copy = *document;
    EXPECT_EQ(copy.render(), text);
  }
}

TEST(Corpus, InvalidDocumentsAreRefusedWithAPosition) {
  const auto files = corpus("invalid");
  ASSERT_GE(files.size(), 100u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = read_file(file);
    auto document = parse_document(text);
    ASSERT_FALSE(document.has_value());
    const TomlReadError& error = document.error();
    // Both the span and the source are required, because `display()` quotes the source line only
    // when both are set. Otherwise it falls back to the message and key path, and the prefix check
    // below would fail.
    ASSERT_TRUE(error.span().has_value());
    ASSERT_NE(error.source(), nullptr);
    // The start may equal the text's size for a fault at the very end of input; `render_context`
    // clamps the start to the source size.
    EXPECT_LE(error.span()->start, text.size());
    EXPECT_TRUE(error.display().starts_with("TOML parse error at line ")) << error.display();
    // The editor must refuse every document that the read path refuses.
    EXPECT_FALSE(edit::Document::parse(text).has_value());
  }
}

// Where the parser puts the blame, for a sample of the invalid documents.
TEST(Corpus, InvalidDocumentsPointAtTheFault) {
  // The file stem under `invalid/` and the whole expected display. In `dup-table-quoted` the
  // gutter is one space wider than the line number "3", and the caret line adds 2 spaces for
  // column 2 and three carets spanning `'a'`.
  struct Case {
    const char* file;
    const char* rendered;
  };
  // In the lone-cr case the quoted line still contains the `\r` and `b = 2`, because a line ends
  // only at `\n` and only a `\r` at its very end is cut off.
  const Case cases[] = {
      {"dup-key", "TOML parse error at line 2, column 1\n  |\n2 | a = 2\n  | ^\nduplicate key `a` in document root\n"},
      {"dup-key-dotted", "TOML parse error at line 2, column 3\n  |\n2 | a.b = 2\n  |   ^\nduplicate key `b` in table `a`\n"},
      {"dup-table-quoted", "TOML parse error at line 3, column 2\n  |\n3 | ['a']\n  |  ^^^\ntable `a` is already defined\n"},
      {"table-over-dotted", "TOML parse error at line 2, column 2\n  |\n2 | [a]\n  |  ^\ntable `a` is already defined\n"},
      {"dotted-over-table",
       "TOML parse error at line 4, column 1\n  |\n4 | b.y = 2\n  | ^\ntable `b` is defined by a header and cannot be extended by dotted keys\n"},
      {"inline-extended-by-header", "TOML parse error at line 2, column 2\n  |\n2 | [a.c]\n  |  ^\nkey `a` holds a value, not a table\n"},
      {"aot-then-table", "TOML parse error at line 2, column 2\n  |\n2 | [a]\n  |  ^\narray of tables `a` cannot be redefined as a table\n"},
      {"no-value", "TOML parse error at line 1, column 5\n  |\n1 | a = \n  |     ^\nexpected a value\n"},
      {"two-kvs-one-line", "TOML parse error at line 1, column 7\n  |\n1 | a = 1 b = 2\n  |       ^\nexpected a line break or a comment after a value\n"},
      {"string-bad-escape", "TOML parse error at line 1, column 6\n  |\n1 | a = \"\\q\"\n  |      ^^\ninvalid escape sequence\n"},
      {"int-leading-zero", "TOML parse error at line 1, column 5\n  |\n1 | a = 01\n  |     ^^\ninvalid integer\n"},
      {"dt-month", "TOML parse error at line 1, column 5\n  |\n1 | a = 1979-13-27\n  |     ^^^^^^^^^^\ninvalid month, expected a month from 01 to 12\n"},
      {"array-no-comma", "TOML parse error at line 1, column 8\n  |\n1 | a = [1 2]\n  |        ^\nexpected `,` or `]` in an array\n"},
      {"lone-cr", "TOML parse error at line 1, column 6\n  |\n1 | a = 1\rb = 2\n  |      ^\ncarriage return without a line feed\n"},
      {"invalid-utf8", "TOML parse error at line 1, column 6\n  |\n1 | a = \"\xEF\xBF\xBD\"\n  |      ^\ninvalid utf-8 sequence of 1 bytes from index 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = read_file(fs::path(VORN_TOML_CORPUS_DIR) / "invalid" / (std::string(c.file) + ".toml"));
    auto document = parse_document(text);
    ASSERT_FALSE(document.has_value());
    // The whole display is compared, so any change to the gutter, caret placement or message
    // wording changes these expectations.
    EXPECT_EQ(document.error().display(), c.rendered);
  }
}

// A comment holds tab and any character but the C0 controls and DEL; a line
// feed ends it and a carriage return must come with one.
TEST(Corpus, CommentsRefuseControlCharacters) {
  // Every ASCII byte is placed inside a comment, except `\n`, which would end the comment, and
  // `\r`, which is refused for its own reason.
  for (int byte = 0; byte <= 0x7F; ++byte) {
    if (byte == '\n' || byte == '\r') continue;
    const std::string text = std::string("a = 1 # x") + static_cast<char>(byte) + "y\n";
    SCOPED_TRACE(byte);
    auto document = parse_document(text);
    // C0 controls other than tab, plus DEL, are the bytes expected to be refused.
    const bool control = (byte < 0x20 && byte != '\t') || byte == 0x7F;
    ASSERT_EQ(document.has_value(), !control);
    if (control) {
      // "a = 1 # x" is 9 bytes, so the offending byte sits at offset 9 and, being ASCII, at column
      // 1 + 9 = 10.
      EXPECT_EQ(document.error().span()->start, 9u);
      EXPECT_TRUE(document.error().display().starts_with("TOML parse error at line 1, column 10\n"));
      EXPECT_TRUE(document.error().display().ends_with("\ncontrol character in a comment\n"));
    }
  }
  // Characters above ASCII, C1 controls included, are fine.
  EXPECT_TRUE(parse_document("# \xC2\x80 \xC2\x9F \xE2\x80\xA8\n").has_value());
}

// A byte-order mark is skipped at the very start only, kept through editing,
// and left out of the columns of the first line.
TEST(Corpus, ByteOrderMarkAtTheStartIsSkippedAndKept) {
  const std::string bom = "\xEF\xBB\xBF";
  auto edited = edit::Document::parse(bom + "a = 1\n");
  ASSERT_TRUE(edited.has_value());
  EXPECT_TRUE(edited->has_byte_order_mark());
  // Removing the only entry leaves just the mark, so the mark is held apart from the entries and
  // the trailing text.
  edited->root().remove("a");
  EXPECT_EQ(edited->render(), bom);
  EXPECT_FALSE(edit::Document::parse("a = 1\n").value().has_byte_order_mark());

  auto bad = parse_document(bom + "a = 1x\n");
  ASSERT_FALSE(bad.has_value());
  // The column is 5, not 8: the three mark bytes are not counted in the first line, so 4
  // characters precede "1x". The quoted line leaves the mark out, and the span of "1x" gives two
  // carets.
  EXPECT_TRUE(bad.error().display().starts_with("TOML parse error at line 1, column 5\n  |\n1 | a = 1x\n  |     ^^\n"))
      << bad.error().display();
  // A mark anywhere but the very first bytes is refused: a second mark at the start, a mark at the
  // start of a later line, and one after a space.
  for (const std::string& text : {bom + bom + "a = 1\n", "a = 1\n" + bom + "b = 2\n", " " + bom + "a = 1\n"}) {
    EXPECT_FALSE(parse_document(text).has_value()) << text;
  }
}

// Reserves the exact size up front, since the nesting cases build texts from 10,000 repetitions.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Nesting is bounded at 128 levels of arrays and tables, whatever builds them,
// so that nothing downstream recurses without bound on outside input.
TEST(Corpus, NestingDeeperThan128LevelsIsAParseError) {
  // n opening brackets, then n closing ones: n levels of arrays under `a`.
  const auto nested_arrays = [](std::size_t n) { return "a = " + repeat("[", n) + repeat("]", n) + "\n"; };
  // n - 1 `{b=` and a final `{}` give n levels of inline tables. n must be at least 1, or n - 1
  // wraps around.
  const auto nested_tables = [](std::size_t n) { return "a = " + repeat("{b=", n - 1) + "{}" + repeat("}", n - 1) + "\n"; };
  // n dotted prefixes before the last key give n levels of tables above the value.
  const auto dotted_keys = [](std::size_t n) { return repeat("a.", n) + "a = 1\n"; };
  // A header of n keys.
  const auto header = [](std::size_t n) { return "[" + repeat("a.", n - 1) + "a]\n"; };
  // An array-of-tables header of n keys. Here 127 is the largest valid count, one below a plain
  // header, so the array and its element table are both counted.
  const auto array_headers = [](std::size_t n) { return "[[" + repeat("a.", n - 1) + "a]]\n"; };
  struct Case {
    std::string text;
    bool valid;
  };
  // Under `[x]` one fewer level of arrays fits (127 rather than 128), so the header's table counts
  // toward the limit. The 10,000 cases check that deep input gives this error rather than running
  // out of stack.
  const Case cases[] = {
      {nested_arrays(128), true},    {nested_arrays(129), false},    {nested_arrays(10'000), false},
      {nested_tables(128), true},    {nested_tables(129), false},    {nested_tables(10'000), false},
      {dotted_keys(128), true},      {dotted_keys(129), false},      {dotted_keys(10'000), false},
      {header(128), true},           {header(129), false},           {header(10'000), false},
      {array_headers(127), true},    {array_headers(128), false},     {"[x]\n" + nested_arrays(127), true},
      {"[x]\n" + nested_arrays(128), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto document = parse_document(c.text);
    EXPECT_EQ(document.has_value(), c.valid);
    if (!document) {
      EXPECT_TRUE(document.error().display().starts_with("TOML parse error at line ")) << document.error().display();
      EXPECT_TRUE(document.error().display().ends_with("\nrecursion limit exceeded\n"));
    }
  }
  // A deep array inside an array of tables element reads the same way.
  EXPECT_FALSE(parse_document("[[t]]\n" + nested_arrays(10'000)).has_value());
}

}  // namespace
}  // namespace vorn::toml
