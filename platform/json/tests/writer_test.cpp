/*
 * Checks the JSON writer against independent references: float text in both exponent styles,
 * shortest round-trip digits against `std::to_chars`, and string escaping. The escaping is checked
 * on the bytewise, 16-byte and 32-byte escape routines, and the plain-byte scans on their word and
 * 16-byte forms. The rest covers compact value text with object keys in byte order, and the
 * streaming `Writer`. Each test builds its expected bytes locally, so a failure shows which
 * routine disagrees.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/string_escape.hpp"
#include "platform/json/string_scan.hpp"
#include "platform/json/writer.hpp"

namespace vorn::json {
namespace {

std::string fmt_escape(int byte) {
  static constexpr char digits[] = "0123456789abcdef";
  return std::string("\\u00") + digits[byte >> 4] + digits[byte & 0xF];
}

// Whether a byte goes into a JSON string as it is.
bool escape_free(char c) {
  // The cast to unsigned char makes bytes 0x80 and above (UTF-8 parts) count as escape-free rather
  // than as negative values below 0x20; 0x7F also counts as free.
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b != '"' && b != '\\';
}

// Wraps `append_float`, which appends to a string, so each case compares a fresh text.
std::string float_text(double value, FloatStyle style) {
  std::string out;
  append_float(out, value, style);
  return out;
}

// Per these cases, values from 1e-5 up to below 1e16 are written without an exponent and keep a
// trailing ".0" when whole. Smaller or larger ones get an exponent, which only `plus_exponent`
// signs. NaN and both infinities become null.
TEST(FloatText, LayoutAroundTheExponentRange) {
  struct Case {
    double value;
    const char* plus;  // FloatStyle::plus_exponent
    const char* bare;  // FloatStyle::bare_exponent
  };
  const Case cases[] = {
      {1.0, "1.0", "1.0"},
      {100.0, "100.0", "100.0"},
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {0.1, "0.1", "0.1"},
      {123.45, "123.45", "123.45"},
      {-1.5, "-1.5", "-1.5"},
      {1.5, "1.5", "1.5"},
      {0.00001, "0.00001", "0.00001"},
      {0.000012, "0.000012", "0.000012"},
      {0.000001, "1e-6", "1e-6"},
      {0.00000015, "1.5e-7", "1.5e-7"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6", "123456789012345.6"},
      {1e16, "1e+16", "1e16"},
      {1.25e16, "1.25e+16", "1.25e16"},
      {-1e16, "-1e+16", "-1e16"},
      {18446744073709551616.0, "1.8446744073709552e+19", "1.8446744073709552e19"},
      {1e100, "1e+100", "1e100"},
      {5e-324, "5e-324", "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null", "null"},
      {std::numeric_limits<double>::infinity(), "null", "null"},
      {-std::numeric_limits<double>::infinity(), "null", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_text(c.value, FloatStyle::plus_exponent), c.plus) << c.plus;
    EXPECT_EQ(float_text(c.value, FloatStyle::bare_exponent), c.bare) << c.bare;
  }
}

// The significant digits of a float's text: the shortest that read back as
// the float, the same as the general shortest conversion gives. Short
// decimals (the usual floats) and full-precision ones, near the edges of the
// range written without an exponent and of each power of ten.
TEST(FloatText, ShortestDigitsThatReadBack) {
  // Reduces a text to its significant digits so differing layouts compare equal: "1.25e+16",
  // "1.25e16" and "12500000000000000.0" all give "125".
  auto significant_digits = [](std::string text) {
    if (const auto e = text.find_first_of("eE"); e != std::string::npos) text.resize(e);
    std::erase_if(text, [](char c) { return c == '-' || c == '.'; });
    text.erase(0, std::min(text.find_first_not_of('0'), text.size()));
    while (!text.empty() && text.back() == '0') text.pop_back();
    return text;
  };
  std::mt19937_64 random(3);
  std::vector<double> values;
  // Each round adds a decimal rounded to 0..16 digits and scaled by 10^-8..10^17, its negation,
  // the next double above it, and the unrounded value with full precision.
  for (int i = 0; i < 20000; ++i) {
    const double unit = std::uniform_real_distribution<double>(0, 1)(random);
    const int digits = static_cast<int>(random() % 17);
    const double scale = std::pow(10.0, static_cast<int>(random() % 26) - 8);
    const double decimal = std::round(unit * std::pow(10.0, digits)) / std::pow(10.0, digits) * scale;
    values.insert(values.end(), {decimal, -decimal, std::nextafter(decimal, 1e300), unit * scale});
  }
  // Each edge is taken with both neighbouring doubles, covering where the layout switches and
  // where a power of ten changes the digit count.
  for (const double edge : {1e-5, 1e-4, 0.1, 1.0, 10.0, 1e14, 1e15, 999999999999999.9, 0.30000000000000004}) {
    values.insert(values.end(), {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 1e300)});
  }
  for (const double value : values) {
    const std::string text = float_text(value, FloatStyle::plus_exponent);
    char shortest[40];
    // Without a precision, `to_chars` gives the shortest digits that read back; 40 chars hold any
    // double in scientific form.
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    ASSERT_EQ(significant_digits(text), significant_digits(std::string(shortest, end))) << text;
  }
}

// Writes bytes as space-separated lowercase hex pairs, so a mismatch shows the exact bytes
// written.
std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

TEST(StringText, OnlyTheMinimalEscapes) {
  // A line feed, a double quote, the byte 0x1F and é.
  EXPECT_EQ(hex(json_value_to_text(Value("\n\"\x1f\xC3\xA9"))), "22 5c 6e 5c 22 5c 75 30 30 31 66 c3 a9 22");
  // Slash and DEL are written as they are: only bytes below 0x20, the quote and the backslash get
  // escapes.
  EXPECT_EQ(json_value_to_text(Value("a/b\x7F")), "\"a/b\x7F\"");

  // Every byte below 0x20, with a long plain run around it to pass the word-at-a-time scan.
  for (int b = 0; b < 0x20; ++b) {
    // Ten plain bytes before and sixteen after, so the byte sits inside a run long enough for the
    // word-at-a-time scan.
    const std::string text = "0123456789" + std::string(1, static_cast<char>(b)) + "abcdefghijklmnop";
    std::string escape;
    switch (b) {
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\f': escape = "\\f"; break;
      case '\r': escape = "\\r"; break;
      default: escape = fmt_escape(b);
    }
    EXPECT_EQ(json_value_to_text(Value(text)), "\"0123456789" + escape + "abcdefghijklmnop\"") << b;
  }
  EXPECT_EQ(json_value_to_text(Value("\\ and \" in a longer text \\")), R"("\\ and \" in a longer text \\")");
  // Two escapes at every pair of places in a text longer than two blocks of sixteen bytes.
  for (std::size_t first = 0; first < 40; ++first) {
    for (std::size_t second = first + 1; second < 40; ++second) {
      std::string text(40, 'x');
      std::string expected = "\"" + text + "\"";
      text[first] = '"';
      text[second] = '\n';
      // The later place is replaced first: both places are shifted by one for the opening quote,
      // and replacing `first` first would widen the text and move `second`.
      expected.replace(second + 1, 1, "\\n");
      expected.replace(first + 1, 1, "\\\"");
      ASSERT_EQ(json_value_to_text(Value(text)), expected) << first << " " << second;
    }
  }
  // The tab is escaped while the three bytes of the multibyte character pass through unchanged.
  EXPECT_EQ(json_value_to_text(Value("\t\xE2\x82\xAC")), "\"\\t\xE2\x82\xAC\"");
}

// Texts are written in blocks of 32 or 16 bytes where the processor allows,
// with their last bytes taken apart: every way must write what the bytewise
// one does, for texts of every length up to several blocks with bytes that
// need escapes at every place, two of them a block apart.
TEST(StringText, EveryWayWritesTheSameBytes) {
  using Way = char* (*)(char*, const char*, std::size_t) noexcept;
  // The widest way is always checked, the 16-byte one only when built with SSE2, and the 32-byte
  // one only when the processor is found to support it at run time.
  std::vector<std::pair<const char*, Way>> ways = {{"widest", detail::escape_text}};
#if defined(__SSE2__)
  ways.emplace_back("16", detail::escape_text_16);
#endif
  if (detail::has_escape_text_32()) ways.emplace_back("32", detail::escape_text_32);
  auto written = [](Way way, const std::string& text) {
    std::string out(6 * text.size() + 32, '\0');
    out.resize(static_cast<std::size_t>(way(out.data(), text.data(), text.size()) - out.data()));
    return out;
  };
  for (std::size_t size = 0; size <= 140; ++size) {
    for (std::size_t place = 0; place <= size; ++place) {
      for (const char special : {'"', '\\', '\n', '\x01'}) {
        std::string text;
        for (std::size_t k = 0; k < size; ++k) text.push_back(static_cast<char>('a' + k % 26));
        if (place < size) text[place] = special;
        // A second escape 17 bytes after the first puts the two in neighbouring 16-byte blocks, or
        // at different places in one 32-byte block.
        if (place + 17 < size) text[place + 17] = '\x1f';
        // The bytewise way is the reference every wider way and the full value writer must match.
        const std::string expected = written(detail::escape_text_bytewise, text);
        for (const auto& [name, way] : ways) ASSERT_EQ(written(way, text), expected) << name << " " << size << " " << place;
        ASSERT_EQ(json_value_to_text(Value(text)), "\"" + expected + "\"") << size << " " << place;
      }
    }
  }
}

// The scans of strings' bytes come in a way every processor runs and a
// wider one: both must find the same plain bytes, and copy short texts alike.
TEST(StringText, EveryScanFindsTheSamePlainBytes) {
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t place = 0; place <= size; ++place) {
      for (const char special : {'"', '\\', '\x01', '\x1f', '\x7f', '\xC3', ' '}) {
        std::string text;
        for (std::size_t k = 0; k < size; ++k) text.push_back(static_cast<char>('a' + k % 26));
        if (place < size) text[place] = special;
        bool words_non_ascii = false;
        // Returns how many leading bytes need no escape, checked against the loop above. It also
        // sets the flag when that prefix holds a non-ASCII byte; here only 0xC3 inside the prefix
        // sets it.
        const std::size_t words = detail::plain_string_prefix_words(text.data(), size, words_non_ascii);
        std::size_t expected = 0;
        while (expected < size && escape_free(text[expected])) ++expected;
        ASSERT_EQ(words, expected) << size << " " << place;
        ASSERT_EQ(words_non_ascii, special == '\xC3' && place < expected) << size << " " << place;
        // The short copies are checked up to 32 bytes. They copy every byte even when the text is
        // not plain, and report whether all were plain.
        if (size <= 32) {
          std::string bytewise(size, '\0');
          const bool bytewise_plain = detail::copy_short_text_if_plain_bytewise(bytewise.data(), text.data(), size);
          ASSERT_EQ(bytewise, text);
          ASSERT_EQ(bytewise_plain, expected == size) << size << " " << place;
#if defined(__SSE2__)
          std::string wide(size, '\0');
          ASSERT_EQ(detail::copy_short_text_if_plain_16(wide.data(), text.data(), size), bytewise_plain)
              << size << " " << place;
          ASSERT_EQ(wide, text);
#endif
        }
#if defined(__SSE2__)
        // The 16-byte scan must agree with the word scan on both the count and the non-ASCII flag.
        bool wide_non_ascii = false;
        ASSERT_EQ(detail::plain_string_prefix_16(text.data(), size, wide_non_ascii), words) << size << " " << place;
        ASSERT_EQ(wide_non_ascii, words_non_ascii) << size << " " << place;
#endif
      }
    }
  }
}

// Keys come out in byte order whatever the insertion order: "B" before "aa" before "b", with the
// two-byte UTF-8 key last. The float 1.0 is written as "1.0", apart from the integer 1.
TEST(ValueText, CompactWithKeysInByteOrder) {
  Object inner;
  inner.insert_or_assign("b", Value::unsigned_integer(1));
  inner.insert_or_assign("aa", Value::unsigned_integer(2));
  inner.insert_or_assign("B", Value::boolean(false));
  inner.insert_or_assign("\xC3\xA9", Value());
  Object outer;
  outer.insert_or_assign("z", Value(Array{Value::signed_integer(-1), Value::floating(1.0), Value::unsigned_integer(1)}));
  outer.insert_or_assign("a", Value(inner));
  outer.insert_or_assign("e", Value(Object{}));
  outer.insert_or_assign("d", Value(Array{}));
  EXPECT_EQ(json_value_to_text(Value(outer)),
            "{\"a\":{\"B\":false,\"aa\":2,\"b\":1,\"\xC3\xA9\":null},\"d\":[],\"e\":{},\"z\":[-1,1.0,1]}");

  // The extremes of both integer kinds are written in full, with no sign or rounding lost.
  EXPECT_EQ(json_value_to_text(Value::signed_integer(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(json_value_to_text(Value::unsigned_integer(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  EXPECT_EQ(json_value_to_text(Value::floating(std::nan(""))), "null");  // a Value never holds NaN
  EXPECT_EQ(json_value_to_text(Value::floating(1e16), FloatStyle::bare_exponent), "1e16");

  const Value list[] = {Value("user"), Value::boolean(true)};
  EXPECT_EQ(value_array_to_json_text(list), "[\"user\",true]");
  EXPECT_EQ(value_array_to_json_text({}), "[]");
  // The explicit length keeps the zero byte in the string; each byte becomes an unsigned element
  // from 0 to 255.
  EXPECT_EQ(json_value_to_text(bytes_to_json_array(std::string("\x00\xFF", 2))), "[0,255]");
}

TEST(Writer, PlacesCommasInDeclaredOrder) {
  std::string out;
  // The `Writer` writes keys in the order called, not sorted, with commas between items; the style
  // given here decides how `floating(1e16)` is written.
  Writer w(out, FloatStyle::bare_exponent);
  w.begin_object();
  w.key("z");
  w.unsigned_integer(1);
  w.key("a");
  w.begin_array();
  w.floating(1e16);
  w.string("x");
  w.begin_object();
  w.end_object();
  w.null();
  w.end_array();
  w.key("m");
  w.signed_integer(-2);
  w.end_object();
  EXPECT_EQ(out, R"({"z":1,"a":[1e16,"x",{},null],"m":-2})");
}

}  // namespace
}  // namespace vorn::json
