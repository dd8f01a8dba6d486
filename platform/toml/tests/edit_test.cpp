// The format-keeping editor: look-ups, the table kinds, removal and insertion
// with key formatting, decorations and trailing text, and rendering.

#include <gtest/gtest.h>

#include <string>

#include "platform/toml/edit/document.hpp"

namespace vorn::toml::edit {
namespace {

// A failed parse is recorded as a non-fatal failure that carries the display text. The helper then
// returns an empty document, so the test continues to its later checks instead of dereferencing an
// empty result.
Document parse(std::string_view text) {
  auto document = Document::parse(text);
  EXPECT_TRUE(document.has_value()) << (document ? "" : document.error().display());
  return document ? std::move(*document) : Document();
}

// Replaces a string value by another, keeping its decoration; the new value
// is written as a basic string.
void replace_string(Value& value, std::string text) {
  // The decoration is saved first because assigning a new Value replaces the old one whole,
  // decoration included. Restoring it keeps the spacing and the trailing comment, such as "   #
  // one", in the render.
  Decor decor = value.decor();
  value = Value::string(std::move(text));
  value.decor() = std::move(decor);
}

TEST(Editor, TellsTheKindsOfItemsApart) {
  Document document = parse(
      "plain = \"eager\"\ninline = { a = 1 }\ndotted.x = 1\n[header]\n[implied.child]\n[[array]]\n[[array]]\n");
  const Table& root = document.root();
  // The text holds one item of each kind. An inline table counts as table-like but not as a table,
  // and `[implied.child]` creates `implied` as an implicit table.
  EXPECT_TRUE(root.get("plain")->is_value());
  EXPECT_FALSE(root.get("plain")->is_table_like());
  EXPECT_EQ(*root.get("plain")->as_value()->as_string(), "eager");
  EXPECT_TRUE(root.get("inline")->is_inline_table());
  EXPECT_FALSE(root.get("inline")->is_table());
  EXPECT_TRUE(root.get("inline")->is_table_like());
  EXPECT_TRUE(root.get("dotted")->is_table());
  EXPECT_TRUE(root.get("dotted")->as_table()->is_dotted());
  EXPECT_TRUE(root.get("header")->is_table());
  EXPECT_FALSE(root.get("header")->as_table()->is_implicit());
  EXPECT_TRUE(root.get("implied")->as_table()->is_implicit());
  EXPECT_EQ(root.get("array")->as_array_of_tables()->size(), 2u);
  // A missing key gives nullptr rather than failing.
  EXPECT_EQ(root.get("missing"), nullptr);
  // `literal()` gives the value as spelled in the source, here "1".
  EXPECT_EQ(root.get("inline")->as_inline_table()->get("a")->literal(), "1");
}

TEST(Editor, ExposesDecorationsAndTrailingText) {
  Document document = parse("# about a\n  a = 1   # one\n\n# before t\n[t]  # header\nb = \"x\"\n\n# end\n");
  const Table& root = document.root();
  const Key& a = *root.key("a");
  // The key's prefix takes the comment lines and the indent before it. The value's prefix is the
  // space after `=`, and its suffix holds the spaces and the end-of-line comment.
  EXPECT_EQ(a.leaf_decor().prefix, "# about a\n  ");
  EXPECT_EQ(a.leaf_decor().suffix, " ");
  EXPECT_EQ(a.repr(), "a");
  EXPECT_EQ(root.get("a")->as_value()->decor().prefix, " ");
  EXPECT_EQ(root.get("a")->as_value()->decor().suffix, "   # one");
  const Table& t = *root.get("t")->as_table();
  // A header table's prefix takes the blank line and the comment above the header; its suffix
  // takes what follows `]` on that line.
  EXPECT_EQ(t.decor().prefix, "\n# before t\n");
  EXPECT_EQ(t.decor().suffix, "  # header");
  EXPECT_EQ(document.trailing(), "\n# end\n");

  // `set_trailing` replaces the trailing text, so the old text is appended to keep it after the
  // new comment.
  document.set_trailing("\n# moved\n" + document.trailing());
  EXPECT_EQ(document.render(), "# about a\n  a = 1   # one\n\n# before t\n[t]  # header\nb = \"x\"\n\n# moved\n\n# end\n");
}

TEST(Editor, KeysKeepTheirSpellingAndDottedDecoration) {
  Document document = parse("[ a . \"b c\" ]\n'd' . e = 1\n");
  const Table& a = *document.root().get("a")->as_table();
  const Key& bc = *a.key("b c");
  // `repr()` keeps the key's original spelling, quotes included. The leaf and dotted decorations
  // hold the spaces around the key and around its dot.
  EXPECT_EQ(bc.repr(), "\"b c\"");
  EXPECT_EQ(bc.leaf_decor().suffix, " ");
  EXPECT_EQ(bc.dotted_decor().prefix, " ");
  const Key& d = *a.get("b c")->as_table()->key("d");
  EXPECT_EQ(d.repr(), "'d'");
  EXPECT_EQ(d.dotted_decor().suffix, " ");
  // `display_repr` quotes only keys that are not bare. An empty key is never bare, so it becomes
  // `""`.
  EXPECT_EQ(Key("plain_key-1").display_repr(), "plain_key-1");
  EXPECT_EQ(Key("needs quotes").display_repr(), "\"needs quotes\"");
  EXPECT_EQ(Key("").display_repr(), "\"\"");
}

// A whole table moves to a new key: it stays where its header was, with its
// comments, and so do its sub-tables.
TEST(Editor, MovingAWholeTableKeepsItsPlaceAndComments) {
  Document document = parse(
      "# top\n[tenacity] # old name\n# the default level\ndefault = \"standard\"\n"
      "families = { coder = \"relentless\" }  # inline\n\n[other]\nx = 1\n\n[tenacity.more]\ny = 'relaxed'\n");
  Table& root = document.root();
  // Removing returns the key, the item and their decorations, so reinserting the item under a new
  // name keeps its header comment, body and sub-tables.
  std::optional<TableEntry> moved = root.remove("tenacity");
  ASSERT_TRUE(moved.has_value());
  // A new key starts with default decorations, so both of the old key's decorations are copied
  // over.
  Key renamed("initiative");
  renamed.leaf_decor() = moved->key.leaf_decor();
  renamed.dotted_decor() = moved->key.dotted_decor();
  Table& table = *moved->item.as_table();
  replace_string(*table.get("default")->as_value(), "measured");
  replace_string(*table.get("families")->as_inline_table()->get("coder"), "eager");
  replace_string(*table.get("more")->as_table()->get("y")->as_value(), "patient");
  // The render puts `[initiative]` where `[tenacity]` stood and renames the sub-table header
  // `[tenacity.more]` with it. Replaced strings become basic strings, so 'relaxed' becomes
  // "patient" in double quotes.
  root.insert(std::move(renamed), std::move(moved->item));

  EXPECT_EQ(document.render(),
            "# top\n[initiative] # old name\n# the default level\ndefault = \"measured\"\n"
            "families = { coder = \"eager\" }  # inline\n\n[other]\nx = 1\n\n[initiative.more]\ny = \"patient\"\n");
}

// Entries moved into a new table take their comments, key formatting and line
// endings along; the new table renders at the end with default formatting.
TEST(Editor, MovingEntriesIntoANewTableKeepsTheirFormatting) {
  Document document = parse(
      "[tenacity]\r\n  default   = \"relentless\"   # be stubborn\r\n  # about families\r\nfamilies . coder = "
      "\"relaxed\"\r\nkeep = true\r\n\r\n[after]\r\ny = 2\r\n");
  Table& root = document.root();
  Table& tenacity = *root.get("tenacity")->as_table();
  // A table built in code: the entries moved into it keep their own decorations, `\r\n` line ends
  // included.
  Table moved;
  for (const char* name : {"default", "families"}) {
    std::optional<TableEntry> entry = tenacity.remove(name);
    ASSERT_TRUE(entry.has_value()) << name;
    moved.insert(std::move(entry->key), std::move(entry->item));
  }
  replace_string(*moved.get("default")->as_value(), "eager");
  replace_string(*moved.get("families")->as_table()->get("coder")->as_value(), "patient");
  // The new table goes after every parsed line, behind a blank line, with a default header ending
  // in `\n`. The moved entries keep their indents, comments and `\r\n`.
  root.insert(Key("initiative"), Item(std::move(moved)));

  EXPECT_EQ(document.render(),
            "[tenacity]\r\nkeep = true\r\n\r\n[after]\r\ny = 2\r\n"
            "\n[initiative]\n  default   = \"eager\"   # be stubborn\r\n  # about families\r\nfamilies . coder = \"patient\"\r\n");
}

TEST(Editor, InsertedEntriesFollowTheParsedOnes) {
  // Into a header table: after its lines, before the next header.
  Document document = parse("[a]\nx = 1\n\n[b]\ny = 2");
  // The new line goes right after `x = 1`, before the blank line and `[b]`. Since `y = 2` has no
  // line break, one is added before the inserted line.
  document.root().get("a")->as_table()->insert(Key("z"), Item(Value::string("new")));
  // A key with a space is quoted, and the quote and line feed in the value are escaped.
  document.root().get("b")->as_table()->insert(Key("w x"), Item(Value::string("q\"\n")));
  EXPECT_EQ(document.render(), "[a]\nx = 1\nz = \"new\"\n\n[b]\ny = 2\n\"w x\" = \"q\\\"\\n\"\n");

  // Into an inline table, with cleared decorations taking the defaults.
  Document inline_doc = parse("t = { default = \"eager\" }\n");
  InlineTable& t = *inline_doc.root().get("t")->as_inline_table();
  // New inline entries take default spacing, while the existing entry keeps its suffix space
  // before the comma, which gives `"eager" , coder`.
  t.insert(Key("coder"), Value::string("patient"));
  InlineTable nested;
  nested.insert(Key("a"), Value::string("b"));
  t.insert(Key("sub"), Value(std::move(nested)));
  EXPECT_EQ(inline_doc.render(), "t = { default = \"eager\" , coder = \"patient\", sub = { a = \"b\" } }\n");

  // Replacing an entry keeps its place.
  Document replaced = parse("a = 1\nb = 2\n");
  Key b("b");
  b.leaf_decor() = Decor{"# new b\n", " "};
  // Inserting an existing key replaces the entry in place: `b` stays before the new `c` and takes
  // the new key's comment prefix.
  replaced.root().insert(std::move(b), Item(Value::string("two")));
  replaced.root().insert(Key("c"), Item(Value::string("three")));
  EXPECT_EQ(replaced.render(), "a = 1\n# new b\nb = \"two\"\nc = \"three\"\n");
}

TEST(Editor, RemovingAnEntryTakesItsLineAlong) {
  Document document = parse("[t]\n# about a\na = 1 # c\nb = 2\ninner.x = 1\ninner.y = 2\n");
  Table& t = *document.root().get("t")->as_table();
  // The removed entry carries its comment line and its end-of-line comment away, so neither is
  // left in the render.
  std::optional<TableEntry> a = t.remove("a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->key.leaf_decor().prefix, "# about a\n");
  EXPECT_EQ(a->item.as_value()->decor().suffix, " # c");
  // A second removal of the same key gives no entry.
  EXPECT_FALSE(t.remove("a").has_value());
  // Removing one dotted sub-key leaves the other `inner.` line as it was.
  EXPECT_TRUE(t.get("inner")->as_table()->remove("x").has_value());
  EXPECT_EQ(document.render(), "[t]\nb = 2\ninner.y = 2\n");
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.entries()[1].key.name(), "inner");

  // The name may be the entry's own, as when entries are removed while walked.
  Document walked = parse("[t]\na = 1\nb = 2\n[u]\nv = { c = 3, d = 4 }\n");
  Table& walked_t = *walked.root().get("t")->as_table();
  while (!walked_t.empty()) ASSERT_TRUE(walked_t.remove(walked_t.entries().front().key.name()).has_value());
  InlineTable& v = *walked.root().get("u")->as_table()->get("v")->as_value()->as_inline_table();
  // Removing the first inline entry also drops its separator, which leaves `{ d = 4 }`.
  ASSERT_TRUE(v.remove(v.entries().front().key.name()).has_value());
  EXPECT_TRUE(v.contains("d"));
  EXPECT_EQ(walked.render(), "[t]\n[u]\nv = { d = 4 }\n");
}

TEST(Editor, NewTablesTakeDefaultHeaderSpacing) {
  Document empty = parse("");
  Table first;
  first.insert(Key("k"), Item(Value::string("v")));
  empty.root().insert(Key("first"), Item(std::move(first)));
  Table second;
  second.insert(Key("k"), Item(Value::string("w")));
  empty.root().insert(Key("second"), Item(std::move(second)));
  // The first new table in an empty document has no blank line before it; each later one gets one.
  EXPECT_EQ(empty.render(), "[first]\nk = \"v\"\n\n[second]\nk = \"w\"\n");

  // An implied table without lines renders no header; given a line, it does.
  Document implied = parse("[a.b]\nx = 1\n");
  EXPECT_EQ(implied.render(), "[a.b]\nx = 1\n");
  implied.root().get("a")->as_table()->insert(Key("y"), Item(Value::string("z")));
  // Once `a` has a line of its own, its header is rendered before `[a.b]`.
  EXPECT_EQ(implied.render(), "[a]\ny = \"z\"\n[a.b]\nx = 1\n");
}

TEST(Editor, InterleavedAndOddlyFormattedLinesRenderUnchanged) {
  const char* texts[] = {
      "apple.type = \"fruit\"\norange.type = \"fruit\"\napple.skin = \"thin\"\norange.skin = \"thick\"\n",
      "a .b = 1\na. c = 2\n[ x . y ]\n[x.z]\n[\"x\" . w]\n",
      "t = { a.b = 1, c = 2, a.d = 3 }\n",
      "[a.b.c]\n[a]\nb.d = 1\nx = 2\n[a.b.c.e]\n",
      "x = [ 1 ,2,\n  # c\n  3 , ]   \n",
      "a = 1",
      "a = 1 # no line break",
      "[a]",
      "\n\n  \n",
      "k = \"\"\"\r\nx\"\"\"\r\n",
  };
  // Each text must render back byte for byte: interleaved dotted keys, spaced dots, out-of-order
  // headers, trailing commas, no final line break, a blank-only text and CRLF in a multi-line
  // string.
  for (const char* text : texts) EXPECT_EQ(parse(text).render(), text);
}

// Parsed keys, values and decorations view the text; entries taken out of a
// document and copies of its tables keep what they view alive once the
// document is gone, and nothing views the caller's text.
TEST(Editor, PartsOutliveTheirDocument) {
  // An array whose only text is its decoration.
  std::optional<Item> array;
  {
    std::string text = "a = [ ]  # c\n";
    Document document = parse(text);
    // The caller's text is overwritten while the document is still alive, so any view into it
    // would show `#` bytes.
    text.assign(text.size(), '#');
    array = std::move(document.root().remove("a")->item);
  }
  Table copied;
  std::optional<Key> key;
  {
    std::string text = "[t]  # h\nb . c = { d = \"\\u00e9\" } \n";
    Document document = parse(text);
    text.assign(text.size(), '#');
    Table& t = *document.root().get("t")->as_table();
    copied = t;
    key = *t.get("b")->as_table()->key("c");
  }
  EXPECT_EQ(key->repr(), "c");
  EXPECT_EQ(key->leaf_decor(), (Decor{"", " "}));
  EXPECT_EQ(*copied.get("b")->as_table()->get("c")->as_inline_table()->get("d")->as_string(), "\u00e9");
  Document other = parse("x = 1\n");
  other.root().insert(Key("t"), Item(std::move(copied)));
  other.root().get("t")->as_table()->insert(Key("a"), std::move(*array));
  EXPECT_EQ(other.render(), "x = 1\n[t]  # h\nb . c = { d = \"\\u00e9\" } \na = [ ]  # c\n");
}

// Past a handful of entries a table looks its keys up through an index,
// which follows removals, replacements and copies.
TEST(Editor, TablesOfManyKeysFindEveryEntry) {
  std::string text = "[t]\n";
  // Twenty keys and a ten-entry inline table are meant to put both tables past the point where an
  // index is used.
  for (int i = 0; i < 20; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  text += "i = { " + std::string("a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, j = 9, k = 10") + " }\n";
  Document document = parse(text);
  Table& t = *document.root().get("t")->as_table();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(t.get("k" + std::to_string(i))->as_value()->literal(), std::to_string(i));
  ASSERT_TRUE(t.remove("k3").has_value());
  ASSERT_TRUE(t.remove("k0").has_value());
  // `k10` is replaced in place. After `k0` and `k3` are removed the order is k1, k2, k4, …, k10,
  // so `k10` is at position 8. The count is 20 k-keys plus `i`, minus 2, plus `new`, which gives
  // 20.
  t.insert(Key("k10"), Item(Value::string("ten")));
  // A key made by code, replaced by another: the index must not keep viewing the first.
  t.insert(Key("new"), Item(Value::string("first")));
  t.insert(Key("new"), Item(Value::string("second")));
  InlineTable& i = *t.get("i")->as_inline_table();
  ASSERT_TRUE(i.remove("b").has_value());
  i.insert(Key("z"), Value::string("zz"));

  const Table copy = t;
  // The document is reset so that the copy cannot rely on anything it owned.
  document = Document();
  EXPECT_EQ(copy.size(), 20u);
  // Every key found through the copy's index must point at the copy's own entry, so the index is
  // rebuilt for the copy rather than shared with the original.
  for (const TableEntry& entry : copy.entries()) EXPECT_EQ(copy.get(entry.key.name()), &entry.item) << entry.key.name();
  EXPECT_EQ(copy.get("k0"), nullptr);
  EXPECT_EQ(copy.get("k3"), nullptr);
  EXPECT_EQ(copy.entries()[8].key.name(), "k10");
  EXPECT_EQ(*copy.get("k10")->as_value()->as_string(), "ten");
  EXPECT_EQ(*copy.get("new")->as_value()->as_string(), "second");
  const InlineTable& copied_inline = *copy.get("i")->as_inline_table();
  for (const InlineEntry& entry : copied_inline.entries()) EXPECT_EQ(copied_inline.get(entry.key.name()), &entry.value);
  EXPECT_FALSE(copied_inline.contains("b"));
  EXPECT_EQ(*copied_inline.get("z")->as_string(), "zz");
}

TEST(Editor, ParseFailuresCarryTheirPosition) {
  auto document = Document::parse("a = 1\na = 2\n");
  ASSERT_FALSE(document.has_value());
  // Through `edit::Document::parse` the same fault displays exactly as it does on the read path.
  EXPECT_EQ(document.error().display(), "TOML parse error at line 2, column 1\n  |\n2 | a = 2\n  | ^\nduplicate key `a` in document root\n");
}

}  // namespace
}  // namespace vorn::toml::edit
