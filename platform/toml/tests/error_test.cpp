// The reading error: its constructors, the found-value descriptions, the name
// lists, and its two displays.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <array>
#include <string>

#include "platform/toml/describe.hpp"
#include "platform/toml/read_error.hpp"
#include "platform/toml/value.hpp"

namespace vorn::toml {
namespace {

TomlReadError with_source(TomlReadError error, std::string source) {
  error.set_source(std::make_shared<const std::string>(std::move(source)));
  return error;
}

TEST(ReadErrorDisplay, DocumentPathQuotesTheLineWithCarets) {
  struct Case {
    std::string source;
    Span span;
    std::string rendered;
  };
  const std::string twelve_lines = "#\n#\n#\n#\n#\n#\n#\n#\n#\n#\n[context]\nmanager = \"Standard\"\n";
  const Case cases[] = {
      // The carets cover the span's bytes, starting under its first character.
      {"backends = {}", {11, 13}, "TOML parse error at line 1, column 12\n  |\n1 | backends = {}\n  |            ^^\nM\n"},
      {"[crews.alpha]\nplanner = \"p\"\nrole_timeout_secs = 1.5\n",
       {48, 51},
       "TOML parse error at line 3, column 21\n  |\n3 | role_timeout_secs = 1.5\n  |                     ^^^\nM\n"},
      // Two-digit line numbers widen the gutter.
      {twelve_lines, {40, 50},
       "TOML parse error at line 12, column 11\n   |\n12 | manager = \"Standard\"\n   |           ^^^^^^^^^^\nM\n"},
      // Columns count characters, carets count bytes.
      {"k = \"\xC3\xA9t\xC3\xA9\" x", {12, 13}, "TOML parse error at line 1, column 11\n  |\n1 | k = \"\xC3\xA9t\xC3\xA9\" x\n  |           ^\nM\n"},
      {"k = \"\xC3\xA9\"", {4, 8}, "TOML parse error at line 1, column 5\n  |\n1 | k = \"\xC3\xA9\"\n  |     ^^^^\nM\n"},
      // A span running past the end of its line is cut there; an empty one gets one caret.
      {"a = \"\"\"x\ny\"\"\"\n", {4, 12}, "TOML parse error at line 1, column 5\n  |\n1 | a = \"\"\"x\n  |     ^^^^\nM\n"},
      {"a = 1\n", {5, 5}, "TOML parse error at line 1, column 6\n  |\n1 | a = 1\n  |      ^\nM\n"},
      {"a = 1\n", {6, 6}, "TOML parse error at line 2, column 1\n  |\n2 | \n  | ^\nM\n"},
      {"", {0, 0}, "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nM\n"},
      // The line break of a CRLF line is not part of the quoted line.
      {"a = 1\r\nb = x\r\n", {11, 12}, "TOML parse error at line 2, column 5\n  |\n2 | b = x\n  |     ^\nM\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rendered);
    EXPECT_EQ(with_source(TomlReadError("M", c.span), c.source).display(), c.rendered);
  }
}

TEST(ReadErrorDisplay, LongLinesAreQuotedAroundTheValueOnly) {
  // Up to 1024 bytes a line is quoted whole; a longer one shows 60
  // characters before the value and 60 from it, "…" marking each cut. The
  // header keeps the real column.
  const std::string whole = "k = \"" + std::string(1016, 'a') + "\" x";
  const std::string cut_before = "\xE2\x80\xA6";  // "…"
  struct Case {
    std::string source;
    Span span;
    std::string rendered;
  };
  const Case cases[] = {
      {whole, {1023, 1024},
       "TOML parse error at line 1, column 1024\n  |\n1 | " + whole + "\n  |" + std::string(1024, ' ') + "^\nM\n"},
      {"#\n" + std::string(2000, 'a') + "X" + std::string(2000, 'b') + "\n", {2002, 2003},
       "TOML parse error at line 2, column 2001\n  |\n2 | " + cut_before + std::string(60, 'a') + "X" +
           std::string(59, 'b') + cut_before + "\n  |" + std::string(62, ' ') + "^\nM\n"},
      // Near the line's start or end nothing is cut on that side; the carets
      // stay within what is shown.
      {"k = [" + std::string(2000, '1') + "]", {4, 2006},
       "TOML parse error at line 1, column 5\n  |\n1 | k = [" + std::string(59, '1') + cut_before + "\n  |" +
           std::string(5, ' ') + std::string(60, '^') + "\nM\n"},
      // Characters are counted, never split.
      {[] {
         std::string line;
         for (int i = 0; i < 1000; ++i) line += "\xC3\xA9";
         return line + "X";
       }(),
       {2000, 2001},
       [] {
         std::string e;
         for (int i = 0; i < 60; ++i) e += "\xC3\xA9";
         return "TOML parse error at line 1, column 1001\n  |\n1 | \xE2\x80\xA6" + e + "X\n  |" +
                std::string(62, ' ') + "^\nM\n";
       }()},
  };
  for (const Case& c : cases) {
    const std::string rendered = with_source(TomlReadError("M", c.span), c.source).display();
    EXPECT_EQ(rendered, c.rendered);
  }
  // However long the line, the display stays small.
  const std::string huge = "k = " + std::string(std::size_t{16} << 20, 'x');
  EXPECT_LT(with_source(TomlReadError("M", Span{4, huge.size()}), huge).display().size(), 400u);
}

TEST(ReadErrorDisplay, TablePathShowsTheKeyPath) {
  TomlReadError error = reader_unknown_field_error("dirr", std::array<std::string_view, 2>{"dir", "build_dir"});
  error.add_key("scratch");
  EXPECT_EQ(error.display(), "unknown field `dirr`, expected `dir` or `build_dir`\nin `scratch`\n");

  TomlReadError nested = reader_invalid_type_error(describe_float(1.5), "u64");
  nested.add_key("role_timeout_secs");
  nested.add_key("alpha");
  nested.add_key("crews");
  EXPECT_EQ(nested.display(), "invalid type: floating point `1.5`, expected u64\nin `crews.alpha.role_timeout_secs`\n");
  EXPECT_EQ(nested.keys(), (std::vector<std::string>{"crews", "alpha", "role_timeout_secs"}));

  // No key path: the message alone. A span without a source: no context, so the key path shows.
  EXPECT_EQ(reader_missing_field_error("planner").display(), "missing field `planner`\n");
  TomlReadError spanned("M", Span{1, 2});
  spanned.add_key("a");
  EXPECT_EQ(spanned.display(), "M\nin `a`\n");
  // With both, the context replaces the key path.
  EXPECT_EQ(with_source(spanned, "x = 1").display(), "TOML parse error at line 1, column 2\n  |\n1 | x = 1\n  |  ^\nM\n");
}

TEST(ReadErrorConstructors, MessagesAndNameLists) {
  const std::string_view one[] = {"reasoning_effort"};
  const std::string_view two[] = {"dir", "build_dir"};
  const std::string_view four[] = {"FAST", "STANDARD", "COMPLEX", "REVIEW"};
  struct Case {
    TomlReadError error;
    const char* message;
  };
  const Case cases[] = {
      {reader_invalid_type_error("integer `5`", "a string"), "invalid type: integer `5`, expected a string"},
      {reader_invalid_value_error("integer `70000`", "u16"), "invalid value: integer `70000`, expected u16"},
      {reader_invalid_length_error(0, "struct Crew with 7 elements"), "invalid length 0, expected struct Crew with 7 elements"},
      {reader_missing_field_error("command"), "missing field `command`"},
      {reader_unknown_field_error("x", one), "unknown field `x`, expected `reasoning_effort`"},
      {reader_unknown_field_error("tmp", two), "unknown field `tmp`, expected `dir` or `build_dir`"},
      {reader_duplicate_field_error("request_timeout_secs"), "duplicate field `request_timeout_secs`"},
      {reader_unknown_variant_error("fast", four), "unknown variant `fast`, expected one of `FAST`, `STANDARD`, `COMPLEX`, `REVIEW`"},
      {toml_integer_overflow_error(Span{3, 9}), "integer number overflowed"},
      {toml_float_overflow_error(Span{3, 8}), "floating-point number overflowed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_TRUE(c.error.keys().empty());
    EXPECT_EQ(c.error.source(), nullptr);
  }
  EXPECT_FALSE(cases[0].error.span().has_value());
  EXPECT_EQ(cases[8].error.span(), (Span{3, 9}));
}

TEST(FoundValues, DescriptionsOfEachKind) {
  struct Case {
    std::string found;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {describe_boolean(true), "boolean `true`"},
      {describe_integer(std::int64_t{-1}), "integer `-1`"},
      {describe_unsigned(18446744073709551615u), "integer `18446744073709551615`"},
      {describe_integer(*Integer::decode("18446744073709551616")), "integer `18446744073709551616` as i128"},
      {describe_integer(*Integer::decode("-170141183460469231731687303715884105728")),
       "integer `-170141183460469231731687303715884105728` as i128"},
      {describe_integer(*Integer::decode("170141183460469231731687303715884105728")),
       "integer `170141183460469231731687303715884105728` as u128"},
      {describe_float(1.5), "floating point `1.5`"},
      {describe_float(2.0), "floating point `2.0`"},
      {describe_float(-0.0), "floating point `-0.0`"},
      {describe_float(1e16), "floating point `10000000000000000.0`"},
      {describe_float(1e-7), "floating point `0.0000001`"},
      {describe_float(0.1 + 0.2), "floating point `0.30000000000000004`"},
      {describe_float(inf), "floating point `inf`"},
      {describe_float(-inf), "floating point `-inf`"},
      {describe_float(std::nan("")), "floating point `NaN`"},
      {describe_string("plain"), "string \"plain\""},
      {describe_string("a \"q\" \\ \n\r\t\x01 \xC3\xA9"), "string \"a \\\"q\\\" \\\\ \\n\\r\\t\\u{1} \xC3\xA9\""},
      {describe_string(std::string("n\0", 2)), "string \"n\\u{0}\""},
      // The table path shows a date-time as the string of its text.
      {describe_value(Value(Datetime{Date{1979, 5, 27}, std::nullopt, std::nullopt})), "string \"1979-05-27\""},
      {describe_value(Value(Array{})), "sequence"},
      {describe_value(Value(Table{})), "map"},
      {describe_value(Value(std::int64_t{5})), "integer `5`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, c.text);
}

}  // namespace
}  // namespace vorn::toml
