// The document-path readers: scalars, skipping, the generic tree and the
// date-time pseudo-table, together with the error display they lead to.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/toml/document.hpp"
#include "platform/toml/text_readers.hpp"

namespace vorn::toml {
namespace {

// The document of `text`, which must parse.
Document parse(const std::string& text) {
  // On a parse failure the display is printed with the test failure, and an empty Document is
  // returned so the caller can still run.
  auto document = parse_document(text);
  EXPECT_TRUE(document.has_value()) << (document ? "" : document.error().display());
  return document ? std::move(*document) : Document();
}

// Reads the value of `key` in the root with `read`, as the table access does,
// and returns the rendered error or "ok".
template <typename Read>
std::string read_key(const std::string& text, std::string_view key, Read read) {
  // A missing key returns "no such key" rather than an error. Otherwise the entry's value goes to
  // `read`, and any error is marked with the entry and given the source.
  Document document = parse(text);
  const std::optional<DocEntry> entry = document.root().find(key);
  if (!entry) return "no such key";
  auto result = read(entry->value);
  if (result) return "ok";
  TomlReadError error = result.error();
  // Attaching the entry gives the error a key and a span. Without the source set on the next line,
  // the display would show only the message and the key path.
  mark_entry_error(error, *entry);
  error.set_source(document.source());
  return error.display();
}

// The two scalar readers a record's fields build from these parts: a u32 count
// and a string.
std::expected<std::uint32_t, TomlReadError> u32_from_toml_text(const DocValue& value) {
  // The bound passed in is the u32 maximum, and the cases below show larger values rejected, so
  // the cast keeps the value read.
  auto number = unsigned_from_toml_text(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return std::unexpected(std::move(number.error()));
  return static_cast<std::uint32_t>(*number);
}

std::expected<std::string, TomlReadError> string_from_toml_text(const DocValue& value) {
  if (value.kind() == DocValue::Kind::string) return std::string(value.text());
  // describe_found can fail on its own, for example on a number that overflows. That error is
  // returned in place of the invalid-type one, as the overflow cases below expect.
  auto found = describe_found(value);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::unexpected(reader_invalid_type_error(*found, "a string"));
}

// Drops the trailing newline, then keeps what follows the last newline left, which is the message
// line. On a one-line string rfind gives npos, and npos + 1 wraps to 0, so the whole string is
// kept.
std::string message_of(const std::string& rendered) {
  std::string trimmed = rendered.substr(0, rendered.size() - 1);
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST(TextReaders, U32) {
  struct Case {
    const char* value;
    const char* message;  // "ok" or the last line of the display
  };
  // 4294967296 is one past the u32 maximum, so it is an invalid value. i128 and u128 widths are
  // invalid types named with their width, and only values past 128 bits overflow.
  const Case cases[] = {
      {"4294967295", "ok"},
      {"0", "ok"},
      {"0x1F", "ok"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32"},
      {"18446744073709551616", "invalid type: integer `18446744073709551616` as i128, expected u32"},
      {"340282366920938463463374607431768211455", "invalid type: integer `340282366920938463463374607431768211455` as u128, expected u32"},
      {"340282366920938463463374607431768211456", "integer number overflowed"},
      {"1.5", "invalid type: floating point `1.5`, expected u32"},
      {"1e999", "floating-point number overflowed"},
      {"inf", "invalid type: floating point `inf`, expected u32"},
      {"\"10\"", "invalid type: string \"10\", expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"[1]", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected u32"},
      {"1979-05-27", "invalid type: map, expected u32"},
  };
  for (const Case& c : cases) {
    // Each value is wrapped as the only key of a one-line document.
    const std::string rendered = read_key(std::string("k = ") + c.value + "\n", "k", u32_from_toml_text);
    EXPECT_EQ(rendered == "ok" ? rendered : message_of(rendered), c.message) << c.value;
  }
  EXPECT_EQ(*u32_from_toml_text(parse("k = 4294967295").root().find("k")->value), 4294967295u);
  EXPECT_EQ(*unsigned_from_toml_text(parse("k = 18446744073709551615").root().find("k")->value,
                                     18446744073709551615u, "u64"),
            18446744073709551615u);
}

TEST(TextReaders, StringsAndTheirErrors) {
  struct Case {
    const char* value;
    const char* message;
  };
  // Escapes in basic strings are decoded, and multi-line literal strings are accepted as strings.
  const Case cases[] = {
      {"\"a\\tb\"", "ok"},
      {"'''x'''", "ok"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"2.0", "invalid type: floating point `2.0`, expected a string"},
      {"99999999999999999999999999999999999999999", "integer number overflowed"},
      {"-1e999", "floating-point number overflowed"},
      {"false", "invalid type: boolean `false`, expected a string"},
      // The document path shows a date-time as a table.
      {"1979-05-27", "invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    const std::string rendered = read_key(std::string("k = ") + c.value + "\n", "k", string_from_toml_text);
    EXPECT_EQ(rendered == "ok" ? rendered : message_of(rendered), c.message) << c.value;
  }
  EXPECT_EQ(*string_from_toml_text(parse("k = \"a\\tb\"").root().find("k")->value), "a\tb");
}

TEST(TextReaders, ErrorsQuoteTheValueInTheSource) {
  EXPECT_EQ(read_key("[crews.alpha]\nplanner = \"p\"\nrole_timeout_secs = 1.5\n", "crews",
                     [](const DocValue& crews) -> std::expected<void, TomlReadError> {
                       // This takes the first entry on the assumption that `alpha` is the only
                       // table under `crews` in this document.
                       const DocEntry alpha = crews.entries()[0];
                       const std::optional<DocEntry> timeout = alpha.value.find("role_timeout_secs");
                       auto read = u32_from_toml_text(timeout->value);
                       TomlReadError error = read.error();
                       // The inner entry is marked first and the outer one next, and read_key then
                       // marks `crews`. The key path is built from the innermost key outward.
                       mark_entry_error(error, *timeout);
                       mark_entry_error(error, alpha);
                       return std::unexpected(error);
                     }),
            "TOML parse error at line 3, column 21\n  |\n3 | role_timeout_secs = 1.5\n  |                     ^^^\n"
            "invalid type: floating point `1.5`, expected u32\n");
  EXPECT_EQ(read_key("backends = {}", "backends",
                     [](const DocValue& value) -> std::expected<void, TomlReadError> {
                       // The span of an inline table covers both braces, which gives the two
                       // carets under `{}`.
                       return std::unexpected(reader_invalid_type_error(*describe_found(value), "a sequence"));
                     }),
            "TOML parse error at line 1, column 12\n  |\n1 | backends = {}\n  |            ^^\n"
            "invalid type: map, expected a sequence\n");
  // A table made by dotted keys has no span: the key's span stands in.
  EXPECT_EQ(read_key("x.y = 1\n", "x", string_from_toml_text),
            "TOML parse error at line 1, column 1\n  |\n1 | x.y = 1\n  | ^\ninvalid type: map, expected a string\n");
  // A header table's span is its header.
  EXPECT_EQ(read_key("\n[x]\n", "x", string_from_toml_text),
            "TOML parse error at line 2, column 1\n  |\n2 | [x]\n  | ^^^\ninvalid type: map, expected a string\n");
}

// Skipping accepts inf, nan, nested arrays and tables, and integers that only fit 128 bits. It
// fails only when a number overflows, and the carets then fall on that number alone, even deep
// inside a value.
TEST(TextReaders, SkippingFailsOnlyOnOverflowingNumbers) {
  struct Case {
    const char* value;
    const char* rendered;  // "ok" or the full display
  };
  const Case cases[] = {
      {"inf", "ok"},
      {"nan", "ok"},
      {"[1, [2, [3]], {a = \"x\"}]", "ok"},
      {"{ a = { b = 1979-05-27 }, c = true }", "ok"},
      {"18446744073709551616", "ok"},
      {"1e999", "TOML parse error at line 1, column 5\n  |\n1 | k = 1e999\n  |     ^^^^^\nfloating-point number overflowed\n"},
      {"[1, 2, 1e999]", "TOML parse error at line 1, column 12\n  |\n1 | k = [1, 2, 1e999]\n  |            ^^^^^\nfloating-point number overflowed\n"},
      {"{ a = { b = 123456789012345678901234567890123456789012 } }",
       "TOML parse error at line 1, column 17\n  |\n1 | k = { a = { b = 123456789012345678901234567890123456789012 } }\n"
       "  |                 ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\ninteger number overflowed\n"},
  };
  for (const Case& c : cases) {
    // These documents have no trailing newline, so the quoted line is the whole source.
    EXPECT_EQ(read_key(std::string("k = ") + c.value, "k", skip_toml_text_value), c.rendered) << c.value;
  }
  // Keys of the skipped tables join the key path.
  Document document = parse("k = { a = { b = 1e999 } }");
  // This call is made without read_key, so `k` is not in the path. Only the keys inside the
  // skipped value are.
  auto skipped = skip_toml_text_value(document.root().find("k")->value);
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().keys(), (std::vector<std::string>{"a", "b"}));
}

TEST(TextReaders, WholeDocumentIntoTheGenericTree) {
  struct Case {
    const char* text;
    const char* message;  // "ok" or the message
  };
  // The generic tree holds i64 integers. A value that fits only u64 fails with its own message,
  // even inside an array, while i128 and u128 values are invalid types.
  const Case cases[] = {
      {"a = 9223372036854775807\n", "ok"},
      {"a = -9223372036854775808\n", "ok"},
      {"a = 9223372036854775808\n", "u64 value was too large"},
      {"[t]\nb = [1, 18446744073709551615]\n", "u64 value was too large"},
      {"a = 18446744073709551616\n", "invalid type: integer `18446744073709551616` as i128, expected any valid TOML value"},
      {"a = 12345678901234567890123456789012345678901\n", "integer number overflowed"},
      {"a = 1e999\n", "floating-point number overflowed"},
      {"a = inf\n", "ok"},
  };
  for (const Case& c : cases) {
    Document document = parse(c.text);
    auto value = toml_value_from_toml_text(document.root());
    if (std::string_view(c.message) == "ok") {
      EXPECT_TRUE(value.has_value()) << c.text;
    } else {
      ASSERT_FALSE(value.has_value()) << c.text;
      EXPECT_EQ(value.error().message(), c.message);
      // Every failure here carries a span, so a display with the source would quote the line.
      EXPECT_TRUE(value.error().span().has_value());
    }
  }
  // The error of a nested value names its keys and quotes its line.
  Document nested = parse("x = 1\n[t]\nb = [1, 18446744073709551615]\n");
  auto failed = toml_value_from_toml_text(nested.root());
  ASSERT_FALSE(failed.has_value());
  TomlReadError error = failed.error();
  // Keys run from outer to inner. The carets cover only the array element that failed, not the
  // whole array.
  EXPECT_EQ(error.keys(), (std::vector<std::string>{"t", "b"}));
  error.set_source(nested.source());
  EXPECT_EQ(error.display(),
            "TOML parse error at line 3, column 9\n  |\n3 | b = [1, 18446744073709551615]\n  |         ^^^^^^^^^^^^^^^^^^^^\n"
            "u64 value was too large\n");

  // This one document covers every date-time form. The space-separated value with a fraction shows
  // that the separator is printed as "T" and the fraction is kept.
  Document document = parse(
      "s = \"x\"\ni = -3\nf = 2.5\nb = true\nodt = 1979-05-27T07:32:00Z\nldt = 1979-05-27T07:32:00\n"
      "ld = 1979-05-27\nlt = 07:32:00\nfrac = 1979-05-27 07:32:00.25+01:30\narr = [1, \"two\"]\n"
      "tab = { b = 1, a = 2, B = 3 }\n");
  auto value = toml_value_from_toml_text(document.root());
  ASSERT_TRUE(value.has_value()) << value.error().display();
  const Table& root = value->as_table();
  EXPECT_EQ(root.at("s").as_string(), "x");
  EXPECT_EQ(root.at("i").as_integer(), -3);
  EXPECT_EQ(root.at("f").as_float(), 2.5);
  EXPECT_TRUE(root.at("b").as_boolean());
  // Date-times survive the tree unchanged.
  EXPECT_EQ(to_string(root.at("odt").as_datetime()), "1979-05-27T07:32:00Z");
  EXPECT_EQ(to_string(root.at("ldt").as_datetime()), "1979-05-27T07:32:00");
  EXPECT_EQ(to_string(root.at("ld").as_datetime()), "1979-05-27");
  EXPECT_EQ(to_string(root.at("lt").as_datetime()), "07:32:00");
  EXPECT_EQ(to_string(root.at("frac").as_datetime()), "1979-05-27T07:32:00.25+01:30");
  EXPECT_EQ(root.at("arr").as_array(), (Array{Value(1), Value("two")}));
  // Keys in byte order: upper case before lower case.
  std::string keys;
  // Table iteration follows byte order, so upper-case "B" comes before "a" and "b".
  for (const auto& [key, entry] : root.at("tab").as_table()) keys += key;
  EXPECT_EQ(keys, "Bab");
}

TEST(TextReaders, DocumentKeysComeInByteOrder) {
  // Root entries come back sorted by bytes. The empty key sorts first, "a" before "ab", and the
  // UTF-8 key starting with byte 0xC3 after every ASCII key.
  Document document = parse("tab = { b = 1, a = 2, B = 3 }\nz = 1\n\"\xC3\xA9\" = 2\nab = 3\na = 4\n\"\" = 5\n");
  std::string keys;
  for (const DocEntry& entry : document.root().entries()) keys += "[" + std::string(entry.key) + "]";
  EXPECT_EQ(keys, "[][a][ab][tab][z][\xC3\xA9]");
  keys.clear();
  for (const DocEntry& entry : document.root().find("tab")->value.entries()) keys += entry.key;
  EXPECT_EQ(keys, "Bab");
}

TEST(TextReaders, DatetimesKeepTheirTextAndDecode) {
  // The twelve-digit fraction and the time without seconds test how decoding normalises what the
  // text keeps.
  Document document = parse("a = 1979-05-27 07:32:00.123456789123-08:00\nb = 07:32\n");
  const DocValue a = document.root().find("a")->value;
  EXPECT_EQ(a.kind(), DocValue::Kind::datetime);
  EXPECT_EQ(a.text(), "1979-05-27 07:32:00.123456789123-08:00");
  // Decoding keeps nine fraction digits, cutting .123456789123 to .123456789, and writes "T" for
  // the space.
  EXPECT_EQ(to_string(*decode_datetime(a)), "1979-05-27T07:32:00.123456789-08:00");
  EXPECT_EQ(*describe_found(a), "map");
  // A time with no seconds decodes with seconds of 00.
  EXPECT_EQ(to_string(*decode_datetime(document.root().find("b")->value)), "07:32:00");
  // datetime_field is pinned to this exact key spelling.
  EXPECT_EQ(datetime_field, "$__toml_private_datetime");
}

}  // namespace
}  // namespace vorn::toml
