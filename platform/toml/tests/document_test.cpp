// The read tree of the document path: texts that are the source's bytes and
// texts that had to be decoded, tables large enough to be indexed while the
// text is parsed, and a document that outlives the text it was parsed from.

#include <gtest/gtest.h>

#include <string>

#include "platform/toml/document.hpp"
#include "platform/toml/tests/tree_dump.hpp"

namespace vorn::toml {
namespace {

TEST(Document, KeysAndStringsDecodeOnlyWhereTheTextSaysSo) {
  const struct {
    std::string text;
    std::string tree;
  } cases[] = {
      {"plain = \"abc\"\n'lit' = 'x\\y'\n", R"({lit = "x\\y", plain = "abc"})"},
      {"\"k\\u0041y\" = \"a\\tb\"\n\"tail\\\\\" = \"end\\\"\"\n", R"({kAy = "a\tb", "tail\\" = "end\""})"},
      // A line-ending backslash first, in the middle and last in the body.
      {"a = \"\"\"\\\n  lead\"\"\"\nb = \"\"\"x\\\n\n  y\"\"\"\nc = \"\"\"z \\\n  \"\"\"\n", R"({a = "lead", b = "xy", c = "z "})"},
      // Line breaks inside a multi-line string read as "\n", a first one is dropped.
      {"a = \"\"\"\r\none\r\ntwo\"\"\"\nb = '''\nthree\nfour'''\n", R"({a = "one\ntwo", b = "three\nfour"})"},
      {"a = \"\"\"q\"\"\"\"\"\nb = '''''r'''''\n", R"({a = "q\"\"", b = "''r''"})"},
  };
  for (const auto& c : cases) {
    auto document = parse_document(c.text);
    ASSERT_TRUE(document.has_value()) << c.text << document.error().display();
    EXPECT_EQ(testing::dump(document->root()), c.tree) << c.text;
  }
}

TEST(Document, LargeTablesFindEveryKeyAndRefuseRepeats) {
  std::string text = "[t]\n";
  for (int i = 0; i < 40; ++i) text += "k" + std::to_string(39 - i) + ".x = " + std::to_string(i) + "\n";
  auto document = parse_document(text);
  ASSERT_TRUE(document.has_value()) << document.error().display();
  const DocValue table = document->root().find("t")->value;
  ASSERT_EQ(table.entries().size(), 40u);
  EXPECT_EQ(table.entries()[0].key, "k0");
  EXPECT_EQ(table.find("k7")->value.find("x")->value.text(), "32");

  const std::size_t at = text.size();
  const struct {
    std::string line;
    std::string message;
  } repeats[] = {
      {"k25.x = 1\n", "duplicate key `x` in table `t.k25`"},
      {"k25 = 1\n", "duplicate key `k25` in table `t`"},
      {"k25.x.y = 1\n", "duplicate key `x` in table `t.k25`"},
  };
  for (const auto& r : repeats) {
    auto refused = parse_document(text + r.line);
    ASSERT_FALSE(refused.has_value()) << r.line;
    EXPECT_EQ(refused.error().message(), r.message);
    EXPECT_EQ(refused.error().span()->start, at + r.line.find(r.line.starts_with("k25.x") ? 'x' : 'k'));
  }
}

TEST(Document, ACopyOutlivesTheOriginalAndTheText) {
  Document copy;
  {
    std::string text = "name = \"server\"\n\"e\\u00e9\" = [1, 2]\n";
    auto document = parse_document(text);
    ASSERT_TRUE(document.has_value());
    copy = *document;
    text.assign(text.size(), '#');
  }
  EXPECT_EQ(testing::dump(copy.root()), "{\"e\xC3\xA9\" = [i:1, i:2], name = \"server\"}");
  EXPECT_EQ(copy.root().find("name")->value.span()->start, 7u);
  // The root spans the whole text, after a byte-order mark.
  EXPECT_EQ(copy.root().span(), (Span{0, 35}));
  EXPECT_EQ(parse_document("\xEF\xBB\xBF" "a = 1").value().root().span(), (Span{3, 8}));
}

}  // namespace
}  // namespace vorn::toml
