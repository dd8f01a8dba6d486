/*
 * Pins down the reader's exact behaviour with tables of inputs: what each valid text reads as and
 * writes back to, and the exact message, line and column of each failure. Further tests sweep
 * strings of many lengths with an escape, a multi-byte character or a faulty byte at every
 * position. Others check that the reader never looks past the end of a view and that nesting stops
 * at 127 levels. The last two cover Value equality and Object's ordered, unique keys. round_trip
 * folds success and failure into one string, so a table row can expect either.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace vorn::json {
namespace {

// The text written back, or the failure's display.
std::string round_trip(std::string_view text) {
  auto value = parse(text);
  if (!value) return "error: " + value.error().display();
  return json_value_to_text(*value);
}

TEST(Reader, ReadThenWrite) {
  struct Case {
    std::string_view input;
    std::string_view written;
  };
  // Objects are written with keys in byte order, a shorter prefix before its longer key, and the
  // last duplicate wins. For example, {"b":1,"a":2,"b":3,"a":4,"c":5} keeps a:4, b:3 and c:5.
  // Integers beyond u64 or below i64 become doubles. -0 reads as a float. Floats are written with
  // a fraction or an exponent so they read back as floats. 1e-400 underflows to zero, whereas
  // 1e400 fails, as the failure table shows.
  const Case cases[] = {
      {R"({"b":1,"aa":2})", R"({"aa":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"b":1,"a":2,"b":3,"a":4,"c":5})", R"({"a":4,"b":3,"c":5})"},
      // Keys that share their first bytes, or all of a shorter key's.
      {R"({"ab":1,"abc":2})", R"({"ab":1,"abc":2})"},
      {R"({"abc":1,"ab":2})", R"({"ab":2,"abc":1})"},
      {R"({"a\u0000":1,"a":2})", R"({"a":2,"a\u0000":1})"},
      {R"({"shared_prefix_1":1,"shared_prefix_0":2})", R"({"shared_prefix_0":2,"shared_prefix_1":1})"},
      {R"({"shared_prefix_0":1,"shared_prefix_1":2})", R"({"shared_prefix_0":1,"shared_prefix_1":2})"},
      {" \t\r\n[ 1 , { \"k\" : [ ] } , \"s\" , true , false , null ]\n ", R"([1,{"k":[]},"s",true,false,null])"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"-1", "-1"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"0.0", "0.0"},
      {"1.0", "1.0"},
      {"1E2", "100.0"},
      {"1e+2", "100.0"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"0.00000015", "1.5e-7"},
      {"1.50", "1.5"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0e99999999999999999999", "0.0"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {R"("\u00e9\uD83D\uDE00\/\b\f\n\r\t\"\\")", "\"\xC3\xA9\xF0\x9F\x98\x80/\\b\\f\\n\\r\\t\\\"\\\\\""},
      {R"("\u0000")", R"("\u0000")"},
      {"{\"k\\t\xC3\xA9\\u00e9\":\"\xE2\x82\xAC\\n\xF0\x9F\x98\x80\"}", "{\"k\\t\xC3\xA9\xC3\xA9\":\"\xE2\x82\xAC\\n\xF0\x9F\x98\x80\"}"},
      {"\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\"", "\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(c.input), c.written) << c.input;
}

TEST(Reader, FailuresWithTheirPositions) {
  struct Case {
    std::string_view input;
    std::string_view display;
  };
  // Columns are 1-based counts of bytes consumed on the line, and a line feed resets them to 0. So
  // EOF errors point at the end of the text (column 0 for empty input), and most other errors
  // point at the offending byte. For example, "[1 2]" reports column 4, the 2. A trailing comma is
  // reported at the closing bracket that follows it, and an out-of-range number at its last byte.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"[fals]", "expected ident at line 1 column 6"},
      {"x", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"Infinity", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}}", "trailing characters at line 1 column 3"},
      {"1.5.3", "trailing characters at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"-Infinity", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ea", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"1e99999999999999999999", "number out of range at line 1 column 22"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\u12")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\uD800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\uD800\n")", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uDC00")", "invalid unicode code point at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
      // Escapes and bad UTF-8 in one string: the first fault is the one reported.
      {"\"\xFF\\q\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\q\xFF\"", "invalid escape at line 1 column 3"},
      {"\"a\\n\xE2\x82\\n\"", "invalid unicode code point at line 1 column 7"},
      {"{\"\\u00e9\xFF\":1}", "invalid unicode code point at line 1 column 9"},
      {"\xC3\xA9", "expected value at line 1 column 1"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\n  \"a\": [1,\n   2 3]}", "expected `,` or `]` at line 3 column 6"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
  };
  for (const Case& c : cases) {
    auto value = parse(c.input);
    // ASSERT stops the loop on an unexpected success, since calling error() on a held value is not
    // allowed for std::expected.
    ASSERT_FALSE(value.has_value()) << c.input;
    EXPECT_EQ(value.error().display(), c.display) << c.input;
  }
}

// Strings are read a block of sixteen bytes at a time and stored whole when
// short, with other ways for their last bytes, for keys and for texts that
// end near the end of the text. Each length up to several blocks, with an
// escape, a two-byte character or a faulty byte at each place, reads to the
// same text (or fails at the same place) as a key, as a value and as the
// whole text.
TEST(Reader, StringsOfEveryLengthWhereverTheyEnd) {
  struct Variant {
    std::string_view source;   // put in the string
    std::string_view decoded;  // what it reads as
    std::string_view failure;  // or the failure it reads as
  };
  // Each variant fills one character place in the string. A failing variant must be reported at
  // the column of that place, whatever surrounds it.
  const Variant variants[] = {
      {"x", "x", ""},
      {"\\n", "\n", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\\u00e9", "\xC3\xA9", ""},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xFF", "", "invalid unicode code point"},
  };
  // Sizes up to 70 span more than four sixteen-byte blocks, so each variant lands at every offset
  // within a block and at every distance from the string's end.
  for (std::size_t size = 0; size <= 70; ++size) {
    for (std::size_t place = 0; place < size; ++place) {
      for (const Variant& variant : variants) {
        std::string source;
        std::string decoded;
        for (std::size_t k = 0; k < size; ++k) {
          if (k == place) {
            source += variant.source;
            decoded += variant.decoded;
          } else {
            // Filler letters cycle through a..z. Each is one plain byte, so `place` is also the
            // byte offset of the variant within the string.
            source += static_cast<char>('a' + k % 26);
            decoded += static_cast<char>('a' + k % 26);
          }
        }
        const std::string quoted = "\"" + source + "\"";
        // Where each text has the string, and the column of a faulty byte in it.
        const std::pair<std::string, std::size_t> texts[] = {
            {quoted, 1}, {"{" + quoted + ":" + quoted + "}", 2}, {"[" + quoted + ",1]", 2}};
        for (const auto& [text, start] : texts) {
          auto value = parse(text);
          if (!variant.failure.empty()) {
            ASSERT_FALSE(value.has_value()) << text;
            EXPECT_EQ(value.error().display(),
                      std::string(variant.failure) + " at line 1 column " + std::to_string(start + place + 1))
                << text;
            continue;
          }
          ASSERT_TRUE(value.has_value()) << text << ": " << value.error().display();
          // The three shapes read back as a string, an array and an object. The object form checks
          // both its key and its value.
          if (value->is_string()) {
            EXPECT_EQ(value->as_string(), decoded) << text;
          } else if (value->is_array()) {
            EXPECT_EQ(value->as_array()[0].as_string(), decoded) << text;
          } else {
            ASSERT_EQ(value->as_object().size(), 1u) << text;
            EXPECT_EQ(value->as_object().begin()->first, decoded) << text;
            EXPECT_EQ(value->as_object().begin()->second.as_string(), decoded) << text;
          }
        }
      }
    }
  }
}

// A text is often a view into a larger buffer: the bytes after it, digits
// here, must not be read as part of it, wherever the text ends.
TEST(Reader, ReadsNothingPastTheEndOfTheText) {
  for (const std::string_view text : {"1", "-", " 1.", "[-", "[0.", "{\"a\":1.", "[1,2", "1e", "1.5e+", "[tru", "\"ab",
                                      "[1,\"abcdefghijklmnopqrstuvwxyz0123\""}) {
    const std::string alone(text);
    const std::string followed = alone + "7,";
    auto expected = parse(alone);
    // The substring has the same bytes as `alone`, but the buffer continues with a digit that
    // would extend a number or a string if it were read.
    auto got = parse(std::string_view(followed).substr(0, text.size()));
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(json_value_to_text(*got), json_value_to_text(*expected)) << text;
    } else {
      EXPECT_EQ(got.error().display(), expected.error().display()) << text;
    }
  }
}

TEST(Reader, NestingStopsAt127Levels) {
  auto nested_arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 nested arrays read. The 128th opening bracket fails, and column 128 is that bracket
  // itself.
  EXPECT_TRUE(parse(nested_arrays(127)).has_value());
  auto too_deep = parse(nested_arrays(128));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().display(), "recursion limit exceeded at line 1 column 128");

  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  auto deep_objects = parse(objects);
  ASSERT_FALSE(deep_objects.has_value());
  // Each {"a": is five bytes, so the 128th brace sits at column 127*5+1 = 636. The limit fails
  // there, before the missing values or the EOF are reached.
  EXPECT_EQ(deep_objects.error().display(), "recursion limit exceeded at line 1 column 636");

  // The limit counts levels, not containers: many siblings at a shallow depth are fine.
  std::string wide = "[";
  // Each sibling adds only two levels under the outer array, so depth stays at three while the
  // text holds thousands of containers.
  for (int i = 0; i < 1000; ++i) wide += "[[]],";
  wide += "[]]";
  EXPECT_TRUE(parse(wide).has_value());
}

TEST(Value, EqualityKeepsNumberKindsApart) {
  // Integers and floats never compare equal, even with the same numeric value. Floats compare by
  // value, so 0.0 equals -0.0 and 1e2 equals 100.0. Objects compare regardless of written key
  // order; arrays and strings compare exactly.
  EXPECT_NE(*parse("1"), *parse("1.0"));
  EXPECT_NE(*parse("-1"), *parse("-1.0"));
  EXPECT_EQ(*parse("0.0"), *parse("-0.0"));  // floats compare as floats
  EXPECT_EQ(*parse("1e2"), *parse("100.0"));
  EXPECT_EQ(*parse(R"({"a":[1,"x"],"b":null})"), *parse(R"({"b":null,"a":[1,"x"]})"));
  EXPECT_NE(*parse(R"({"a":1})"), *parse(R"({"a":1,"b":1})"));
  EXPECT_NE(*parse("[1,2]"), *parse("[2,1]"));
  EXPECT_NE(*parse(R"("a")"), *parse(R"("a ")"));
  // -0 has no signed integer form, so it reads as a float. A non-negative signed_integer is stored
  // with the unsigned kind, as the 5 below shows.
  EXPECT_EQ(parse("-0")->kind(), Kind::floating);
  EXPECT_EQ(parse("0")->kind(), Kind::unsigned_integer);
  EXPECT_EQ(parse("-5")->kind(), Kind::negative_integer);
  EXPECT_EQ(Value::signed_integer(5).kind(), Kind::unsigned_integer);
}

TEST(Value, ObjectKeepsKeysOrderedAndUnique) {
  Object o;
  o.insert_or_assign("b", Value::unsigned_integer(1));
  o.insert_or_assign("a", Value::unsigned_integer(2));
  o.insert_or_assign("b", Value::unsigned_integer(3));
  ASSERT_EQ(o.size(), 2u);
  // Iteration follows key order, not insertion order.
  EXPECT_EQ(o.begin()->first, "a");
  EXPECT_EQ(o.find("b")->as_unsigned(), 3u);
  // find returns a pointer, null when the key is absent.
  EXPECT_EQ(o.find("c"), nullptr);
  // erase reports whether a key was removed, so a second erase of the same key returns false.
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_EQ(json_value_to_text(Value(o)), R"({"b":3})");
}

}  // namespace
}  // namespace vorn::json
