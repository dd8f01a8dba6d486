/*
 * Checks two properties of the JSON reader and writer over thousands of pseudo-random values drawn
 * from fixed seeds, so every run sees the same inputs. ValueGenerator builds nested values from
 * one random stream. The first test writes each value in both float styles, reads it back, and
 * demands the same value and the same text again. The second test breaks generated texts with
 * random erases, inserts, replacements and truncations. Every failure from parse or
 * read_occurrence_json must then carry a line and column inside the text, and every text that
 * still parses must survive another write and read.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>

#include "platform/json/occurrence.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace vorn::json {
namespace {

// Produces random JSON values from one mt19937_64 stream. pick is public so the tests draw their
// edits from the same stream, and one seed therefore reproduces a whole run.
class ValueGenerator {
 public:
  explicit ValueGenerator(std::uint64_t seed) : random_(seed) {}

  // Arrays and objects are likelier near the top, scalars deeper down.
  Value value(int depth) {
    // At depth 0 the choice is 7 or 8, so the root is an array or an object. Below depth 6 any
    // kind 0–8 can occur. From depth 6 on only kinds 0–6, scalars and strings, are drawn, which
    // stops the recursion after six container levels.
    const int choice = depth == 0 ? 7 + pick(2) : pick(depth < 6 ? 9 : 7);
    switch (choice) {
      case 0: return Value();
      case 1: return Value::boolean(pick(2) == 1);
      case 2: return Value::unsigned_integer(integer_magnitude());
      // The result is always negative. The magnitude is halved so it fits int64, then negated and
      // decremented, which spans -1 down to INT64_MIN. For example, magnitude 9 gives -(9>>1)-1 =
      // -5.
      case 3: return Value::signed_integer(-static_cast<std::int64_t>(integer_magnitude() >> 1) - 1);
      case 4: return Value::floating(floating());
      case 5:
      // Two of the choice slots go to strings, so text is twice as likely as each other scalar
      // kind.
      case 6: return Value(text());
      case 7: {
        Array elements;
        // pick(5) yields zero to four children, so empty containers are generated too.
        for (int n = pick(5); n > 0; --n) elements.push_back(value(depth + 1));
        return Value(std::move(elements));
      }
      default: {
        Object members;
        // Random keys can repeat, and insert_or_assign keeps only the last one, so an object may
        // end up with fewer members than were drawn.
        for (int n = pick(5); n > 0; --n) members.insert_or_assign(text(), value(depth + 1));
        return Value(std::move(members));
      }
    }
  }

  // Returns a value in 0..n-1. n must be positive, because a modulo by zero is undefined.
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

 private:
  // Mixes single digits, mid-sized values and full 64-bit values, so small numbers and extremes
  // are both common.
  std::uint64_t integer_magnitude() {
    switch (pick(3)) {
      case 0: return random_() % 10;
      case 1: return random_() % 100000;
      default: return random_();
    }
  }

  double floating() {
    // Covers both zeros, the smallest subnormal and the largest finite double, plus values on both
    // sides of the points where the writer switches between plain and exponent forms.
    static constexpr double specials[] = {0.0, -0.0, 1.0, 0.1, 1e15, 1e16, 1e-5, 1e-6, 1.5e-7, 5e-324, 1.7976931348623157e308};
    if (pick(3) == 0) return specials[pick(std::size(specials))];
    for (;;) {
      // Reinterprets random bits as a double so every exponent is reachable. NaN and the
      // infinities are redrawn because JSON has no number for them.
      const double d = std::bit_cast<double>(random_());
      if (std::isfinite(d)) return d;
    }
  }

  std::string text() {
    // Each piece is a whole character: a quote, a backslash, control bytes that need escaping, or
    // a complete multi-byte UTF-8 sequence. Joining pieces therefore always gives valid UTF-8.
    static constexpr const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                             "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "key", "0123456789"};
    std::string out;
    // Zero to seven pieces, so empty strings and empty keys occur.
    for (int n = pick(8); n > 0; --n) out += pieces[pick(std::size(pieces))];
    return out;
  }

  std::mt19937_64 random_;
};

TEST(Property, WriteReadWriteIsIdentical) {
  ValueGenerator generate(20240611);
  for (int i = 0; i < 3000; ++i) {
    const Value original = generate.value(0);
    for (FloatStyle style : {FloatStyle::plus_exponent, FloatStyle::bare_exponent}) {
      // The writer must be a fixed point: the read value equals the generated one, and rewriting
      // it reproduces this exact text.
      const std::string text = json_value_to_text(original, style);
      auto read = parse(text);
      ASSERT_TRUE(read.has_value()) << text << "\n" << read.error().display();
      EXPECT_EQ(*read, original) << text;
      EXPECT_EQ(json_value_to_text(*read, style), text);
    }
  }
}

// Whether (line, column) names a place inside the text: line L exists and the
// first `column` bytes of it lie within the text, before its line feed.
::testing::AssertionResult position_inside(std::string_view text, const Error& error) {
  if (!error.has_position()) return ::testing::AssertionFailure() << "no position: " << error.message();
  std::size_t line_start = 0;
  for (std::size_t line = 1; line < error.line(); ++line) {
    const std::size_t feed = text.find('\n', line_start);
    if (feed == std::string_view::npos) return ::testing::AssertionFailure() << "no line " << error.line();
    line_start = feed + 1;
  }
  // Columns are byte counts from the line start. Column 0, as for empty input, names the line's
  // start, so end may equal the text size.
  const std::size_t end = line_start + error.column();
  if (end > text.size()) return ::testing::AssertionFailure() << "column past the end: " << error.display();
  // A line feed among the first `column` bytes would put the column on a later line.
  if (text.substr(line_start, error.column()).find('\n') != std::string_view::npos) {
    return ::testing::AssertionFailure() << "column past the line: " << error.display();
  }
  return ::testing::AssertionSuccess();
}

TEST(Property, EveryFailureCarriesAPositionInsideTheText) {
  ValueGenerator generate(7);
  static constexpr char alphabet[] = "[]{}:,\"\\ \n0123456789-+.eEtrufalsn\x01\xC3\xA9\xFF";
  int failures = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string text = json_value_to_text(generate.value(0));
    // Half the texts are wrapped in an occurrence-shaped object, so that read_occurrence_json gets
    // past its field checks and meets the edits inside nested values.
    if (i % 2 == 0) text = R"({"ordinal":)" + std::to_string(i) + R"(,"call":)" + text + "}";
    for (int edits = 1 + generate.pick(3); edits > 0; --edits) {
      // Positions are drawn from the current size, which earlier edits change. The empty case
      // avoids calling pick(0).
      const std::size_t at = text.empty() ? 0 : static_cast<std::size_t>(generate.pick(static_cast<int>(text.size())));
      // sizeof counts the closing NUL of the literal; it is left out so no NUL byte is ever
      // inserted.
      const char byte = alphabet[generate.pick(sizeof alphabet - 1)];
      switch (generate.pick(4)) {
        case 0: if (!text.empty()) text.erase(at, 1); break;
        case 1: text.insert(at, 1, byte); break;
        case 2: if (!text.empty()) text[at] = byte; break;
        // Truncating at a random place exercises the EOF errors.
        default: text.resize(at); break;
      }
    }
    if (auto value = parse(text); !value) {
      ++failures;
      EXPECT_TRUE(position_inside(text, value.error())) << text;
    } else {
      // Edits can leave valid JSON, which must then round-trip like a generated value.
      EXPECT_EQ(parse(json_value_to_text(*value)), value);
    }
    if (auto occurrence = read_occurrence_json(text); !occurrence) {
      EXPECT_TRUE(position_inside(text, occurrence.error())) << text;
    }
  }
  EXPECT_GT(failures, 1000);  // the edits did break most texts
}

}  // namespace
}  // namespace vorn::json
