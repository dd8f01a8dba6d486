// Parsing straight into the generic tree gives what parsing the document and
// converting it gives: the same tree, or the same failure in the same place.

#include <gtest/gtest.h>

#include <string>

#include "platform/toml/document.hpp"
#include "platform/toml/text_readers.hpp"
#include "platform/toml/value_parser.hpp"

namespace vorn::toml {
namespace {

// The tree, or the rendered failure.
std::expected<Value, std::string> through_document(const std::string& text) {
  auto document = parse_document(text);
  if (!document) return std::unexpected(document.error().display());
  auto value = toml_value_from_toml_text(document->root());
  if (!value) {
    value.error().set_source(document->source());
    return std::unexpected(value.error().display());
  }
  return std::move(*value);
}

std::expected<Value, std::string> straight(const std::string& text) {
  auto value = parse_value(text);
  if (!value) return std::unexpected(value.error().display());
  return std::move(*value);
}

TEST(ValueParser, GivesTheConvertedDocument) {
  const std::string texts[] = {
      "",
      "\xEF\xBB\xBF" "a = 1\n",
      "b = 2\na = [1, [2.5, \"x\"], {c.d = true}]\n[t]\nz = 1979-05-27T07:32:00Z\n[[t.list]]\n[[t.list]]\nk = 'v'\n",
      "[a.b.c]\nx = 1\n[a]\ny = 2\n",
      "a.b = 1\na.c = 2\n",
      "s = \"a long string of more than fourteen bytes\"\ne = \"\\u00e9\\n\"\n",
      // Strings keep their length where tables keep how they were made: a
      // string of each length is never taken for a table.
      "a = \"x\"\n[a.b]\n",
      "a = \"xy\"\n[[a]]\n",
      "a = \"xyzw\"\n[a]\n",
      "a = \"abcdefgh\"\na.b = 1\n",
      "a = { b = \"x\" }\n[a.b.c]\n",
      // The failure reported is the first in key order, not in the text.
      "z = 99999999999999999999\na = 18446744073709551615\n",
      "b = [1, 2, 1e999]\na = { x = 170141183460469231731687303715884105728 }\n",
      "a = 1" + std::string(41, '0') + "\n",
      "a = 1\na = 2\n",
      "[a]\n[a]\n",
      "a = [" + std::string(200, '[') + std::string(200, ']') + "]\n",
      "a = \"\xFF\"\n",
      // Chains of tables of one entry and arrays of one element, held packed
      // while they are read, and grown, entered or redefined later.
      "a.b.c.d = 1\na.b.c.e = 2\na.b.x = 3\nz.y.x.w = 4\n",
      "a.b.c.d = 1\n[a.b.c.f]\ng = 1\n",
      "a.b.c = 1\n[a.b]\n",
      "a.b.c = 1\na.b.c = 2\n",
      "[x.y.z.w]\n[x.y.z.v]\n[q.r.s]\nt.u.v = 1\n",
      "[x.y.z.w]\nk = 1\n[x]\nm = 2\n[x.y.z.w]\n",
      "[[p.q.r]]\n[[p.q.r]]\na.b.c = 1\n[p.q.r.a.b.d]\n",
      "x.\"q\\u00e9\".y.z = 1\nx.\"q\\u00e9\".y.w = 2\n",
      "a = [[[[1]]]]\nb = [[[[1, 2]]]]\nc = [[[{d = [[1]]}]]]\n",
      "t = {a = {b = {c = 1}}}\nu = {a.b.c = 1, a.b.d = 2}\nv = [{a = {b = [1]}}]\n",
      "t = {a.b.c = 1, a.b.c = 2}\n",
      "a = [1]\nb = [[2.5]]\nc = [[[true]]]\nd = [{e = [3]}, [4], [\"s\"], [1979-05-27]]\nf = [1, [2]]\n",
      "a = [1]\n[a.b]\n",
      "a = [1]\n[[a]]\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto expected = through_document(text);
    const auto parsed = straight(text);
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << (parsed ? "" : parsed.error());
    if (expected) {
      // A copy taken before anything is read equals the tree as well.
      const Value copy = *parsed;
      EXPECT_EQ(*parsed, *expected);
      EXPECT_EQ(copy, *expected);
    }
    else EXPECT_EQ(parsed.error(), expected.error());
  }
}

}  // namespace
}  // namespace vorn::toml
