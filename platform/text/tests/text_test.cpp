/*
 * Exercises the text helpers through their public calls and a few detail hooks. UTF-8 validation
 * is checked three ways against itself: whole against streamed in pieces, and the wide check
 * against the bytewise walk. Table-driven cases pin the exact error messages and indices, lossy
 * replacement, code point round trips, ASCII case and blanks over edge bytes, and Unicode lowering
 * and white space. Escaping, typed read failure messages and OS error text are compared as exact
 * strings.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text/ascii.hpp"
#include "platform/text/find_ignoring_case.hpp"
#include "platform/text/os_error.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/read_messages.hpp"
#include "platform/text/unicode_lower.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/utf8_wide.hpp"
#include "platform/text/white_space.hpp"

namespace vorn::text {
namespace {

TEST(Utf8, ValidationReportsTheFirstBadSequence) {
  struct Case {
    std::string bytes;
    // A null message marks a text that must validate; otherwise it is the exact display() text
    // expected.
    const char* message;  // nullptr: valid
  };
  // The cases ending in 0x82 or 0xC3 stop mid-sequence, so they report "incomplete" with no
  // length. Cases whose later byte is wrong report how many bytes led up to the fault: E2 82 41
  // gives 2, F0 9F 98 41 gives 3. Overlong, surrogate and out-of-range forms fail on the lead or
  // second byte, so they report 1. The last case puts its fault at index 8, just past one
  // eight-byte ASCII step.
  const Case cases[] = {
      {"", nullptr},
      {"plain ascii text that is longer than eight bytes", nullptr},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", nullptr},
      {"\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xFF", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\x61\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"ab\xC3", "incomplete utf-8 byte sequence from index 2"},
      {"\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"12345678\xF5", "invalid utf-8 sequence of 1 bytes from index 8"},
  };
  for (const Case& c : cases) {
    auto result = validate_utf8(c.bytes);
    if (c.message == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.bytes;
    } else {
      // ASSERT rather than EXPECT, because the next line reads error(), which must exist.
      ASSERT_FALSE(result.has_value()) << c.message;
      EXPECT_EQ(result.error().display(), c.message);
    }
  }
}

// Cut into pieces at every pair of points, a text yields the valid prefix and
// the fault that validating it whole finds.
TEST(Utf8, StreamFindsTheWholeTextsFaultWhereverItIsCut) {
  const std::string texts[] = {
      "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80",
      "ab\xE2\x82\x41xyz",
      "\xF0\x9F\x98\x41",
      "a\xF0\x9F\x98",
      "\xED\xA0\x80z",
      "\xC3\xA9\xFF\xC3\xA9",
  };
  for (const std::string& text : texts) {
    const auto whole = validate_utf8(text);
    // The expected output is the whole text when valid, else the bytes before the first fault: for
    // "ab\xE2\x82\x41xyz" that is "ab".
    const std::string valid = text.substr(0, whole ? text.size() : whole.error().valid_up_to);
    // The cut points a and b run over every pair with a <= b, so pieces may be empty, and a
    // sequence may be cut at any of its bytes.
    for (std::size_t a = 0; a <= text.size(); ++a) {
      for (std::size_t b = a; b <= text.size(); ++b) {
        Utf8Stream stream;
        std::string emitted;
        const auto emit = [&](std::string_view part) {
          EXPECT_TRUE(is_valid_utf8(part));
          emitted += part;
        };
        stream.feed(std::string_view(text).substr(0, a), emit);
        stream.feed(std::string_view(text).substr(a, b - a), emit);
        stream.feed(std::string_view(text).substr(b), emit);
        stream.finish();
        EXPECT_EQ(emitted, valid) << a << "," << b;
        // Must hold before the next line dereferences stream.error().
        ASSERT_EQ(stream.error().has_value(), !whole.has_value()) << a << "," << b;
        if (!whole) {
          EXPECT_EQ(stream.error()->display(), whole.error().display()) << a << "," << b;
        }
      }
    }
  }
}

// The wide check decides alone whether most texts are valid: it must agree
// with the bytewise walk on every sequence of up to four bytes drawn from the
// bytes at the edges of the UTF-8 ranges, wherever the sequence falls in the
// blocks of 32 bytes and whether the text ends right after it or not.
TEST(Utf8, WideCheckAgreesWithTheBytewiseWalk) {
  // Without the wide check there is nothing to compare the bytewise walk against.
  if (!detail::has_wide_utf8_check()) GTEST_SKIP() << "this processor has no wide check";
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
  // 27 edge bytes, so 27^4 = 531441 four-byte sequences are tried; count numbers them in order.
  constexpr std::size_t n = std::size(edges);
  std::size_t count = 0;
  std::size_t valid = 0;
  std::string text;
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t d = 0; d < n; ++d, ++count) {
          // A multibyte start, so the checks see more than ASCII; then the sequence.
          text.assign("\xC3\xA9");
          // 10 to 39 padding bytes after the two-byte start move the sequence to every offset
          // within a 32-byte block.
          text.append(10 + count % 30, 'x');
          for (std::size_t k : {a, b, c, d}) text.push_back(static_cast<char>(edges[k]));
          // Each third sequence, and any whose count is a multiple of 40, ends the text. The
          // others are followed by up to 39 'y' bytes, so a sequence cut by the end and one
          // followed by ASCII are both seen.
          if (count % 3 != 0) text.append(count % 40, 'y');
          // The bytewise walk is the reference. Its verdicts are also counted, so the table is
          // known to hold valid sequences too.
          const bool bytewise = detail::validate_utf8_bytewise(text).has_value();
          valid += bytewise;
          ASSERT_EQ(detail::is_valid_utf8_wide(text), bytewise) << testing::PrintToString(text);
        }
      }
    }
  }
  EXPECT_GT(valid, 1000u);  // the table holds valid sequences too, not faults only
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpartOnce) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"ok", "ok"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xE2\x82\x41", fffd + "A"},  // a truncated three-byte sequence is one replacement
      {"\xF0\x9F\x98", fffd},        // incomplete at the end: one replacement
      {"\xC0\x80", fffd + fffd},     // each byte of an overlong form is its own subpart
      {"x\xED\xA0\x80y", "x" + fffd + fffd + fffd + "y"},
  };
  // E2 82 41 is one maximal subpart: lead and allowed second byte give one U+FFFD before 'A'. C0
  // 80 gives two, because C0 cannot lead and 80 cannot lead. ED A0 80 gives three, because A0 is
  // not allowed after ED.
  for (const Case& c : cases) EXPECT_EQ(decode_lossy(c.bytes), c.expected);
}

TEST(Utf8, CodePointsRoundTrip) {
  // Each pair of neighbours straddles a change of encoded length (1 to 2, 2 to 3 and 3 to 4
  // bytes), and 0x10FFFF is the largest scalar value.
  const char32_t points[] = {0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
  std::string text;
  for (char32_t cp : points) append_utf8(text, cp);
  ASSERT_TRUE(is_valid_utf8(text));
  std::size_t pos = 0;
  for (char32_t cp : points) EXPECT_EQ(next_code_point(text, pos), cp);
  EXPECT_EQ(pos, text.size());
  std::size_t end = text.size();
  // Walking back from the end must yield the same code points in reverse and stop at 0.
  for (auto it = std::rbegin(points); it != std::rend(points); ++it) EXPECT_EQ(previous_code_point(text, end), *it);
  EXPECT_EQ(end, 0u);
}

// Only A to Z and a to z have a case, whatever locale the process runs in:
// the bytes beside those ranges and every byte from 0x80 up (letters in
// Latin-1 locales) are kept and compare only with themselves.
TEST(Ascii, CaseAndBlanksOverEdgeBytes) {
  struct Case {
    unsigned char byte;
    unsigned char lower;
    unsigned char upper;
    bool blank;
  };
  const Case cases[] = {
      {0x00, 0x00, 0x00, false}, {0x09, 0x09, 0x09, true},  {0x0A, 0x0A, 0x0A, true},  {0x0B, 0x0B, 0x0B, false},
      {0x0C, 0x0C, 0x0C, true},  {0x0D, 0x0D, 0x0D, true},  {0x20, 0x20, 0x20, true},  {0x30, 0x30, 0x30, false},
      {0x40, 0x40, 0x40, false}, {0x41, 0x61, 0x41, false}, {0x5A, 0x7A, 0x5A, false}, {0x5B, 0x5B, 0x5B, false},
      {0x60, 0x60, 0x60, false}, {0x61, 0x61, 0x41, false}, {0x7A, 0x7A, 0x5A, false}, {0x7B, 0x7B, 0x7B, false},
      {0x7F, 0x7F, 0x7F, false}, {0x80, 0x80, 0x80, false}, {0xA0, 0xA0, 0xA0, false}, {0xC0, 0xC0, 0xC0, false},
      {0xE0, 0xE0, 0xE0, false}, {0xFF, 0xFF, 0xFF, false},
  };
  for (const Case& c : cases) {
    const std::string one(1, static_cast<char>(c.byte));
    const std::string lower(1, static_cast<char>(c.lower));
    const std::string upper(1, static_cast<char>(c.upper));
    SCOPED_TRACE(::testing::Message() << "byte " << int{c.byte});
    EXPECT_EQ(ascii_lower(one[0]), lower[0]);
    EXPECT_EQ(ascii_upper(one[0]), upper[0]);
    // A byte counts as a letter exactly when its lower and upper forms differ in the table.
    EXPECT_EQ(is_ascii_alpha(one[0]), c.lower != c.upper);
    EXPECT_EQ(is_ascii_alnum(one[0]), c.lower != c.upper || is_ascii_digit(one[0]));
    // The "Q" and "q" around the byte check that the string forms change the bytes beside it as
    // well.
    EXPECT_EQ(ascii_lowercase("Q" + one + "q"), "q" + lower + "q");
    EXPECT_EQ(ascii_uppercase("Q" + one + "q"), "Q" + upper + "Q");
    // Each table byte is compared with all 256 bytes. "k" against "K" checks that the prefix
    // compares ignoring case, so the result depends only on whether `other` is the byte's lower or
    // upper form.
    for (int other = 0; other < 256; ++other) {
      const std::string two(1, static_cast<char>(other));
      const bool same = other == c.lower || other == c.upper;
      EXPECT_EQ(equals_ignoring_ascii_case("k" + one, "K" + two), same) << other;
      EXPECT_EQ(find_ignoring_ascii_case("K" + two, 0, "k" + lower), same ? 0 : std::string_view::npos) << other;
    }
    EXPECT_TRUE(starts_with_ignoring_ascii_case(lower + "Rest", upper + "r"));
    // Only blanks at the ends are removed. A blank between "a" and "b" stays, so "  a b " trims to
    // "a b". A non-blank byte leaves the string unchanged. 0x0B is not in the blank set.
    EXPECT_EQ(trim_ascii(one + one + "a" + one + "b" + one), c.blank ? "a" + one + "b" : one + one + "a" + one + "b" + one);
  }
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "ab"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("ab", "abc"));
  // An empty needle is found at the start offset when it is within the text. Offset 4 is past the
  // end of a 3-byte text, so the result is npos.
  EXPECT_EQ(find_ignoring_ascii_case("abc", 2, ""), 2u);
  EXPECT_EQ(find_ignoring_ascii_case("abc", 4, ""), std::string_view::npos);
  EXPECT_EQ(trim_ascii(" \t\n\f\r"), "");
  EXPECT_EQ(trim_ascii_start(" a "), "a ");
  EXPECT_EQ(trim_ascii_end(" a "), " a");
  // A set of blanks of the caller's own: blanks and the line end after them.
  EXPECT_EQ(trim_ascii_end(trim_ascii_start("\t \rv \r\n", " \t"), " \t\r\n"), "\rv");
}

TEST(Utf8, ByteClassesOverValidAndInvalidLeads) {
  struct Case {
    unsigned char byte;
    int sequence_length;  // 0: cannot lead
    bool continuation;
  };
  const Case cases[] = {
      {0x00, 1, false}, {0x41, 1, false}, {0x7F, 1, false}, {0x80, 0, true},  {0xBF, 0, true},  {0xC0, 0, false},
      {0xC1, 0, false}, {0xC2, 2, false}, {0xDF, 2, false}, {0xE0, 3, false}, {0xEF, 3, false}, {0xF0, 4, false},
      {0xF4, 4, false}, {0xF5, 0, false}, {0xF8, 0, false}, {0xFF, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_sequence_length(c.byte), c.sequence_length) << int{c.byte};
    EXPECT_EQ(is_utf8_continuation(c.byte), c.continuation) << int{c.byte};
  }
  // The first byte above 0x7F, wherever it falls around the 8- and 16-byte steps.
  for (const std::size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 70}) {
    const std::string ascii(size, 'a');
    EXPECT_EQ(first_non_ascii(ascii), size);
    // A start offset past the end returns the size rather than failing.
    EXPECT_EQ(first_non_ascii(ascii, size + 5), size);
    for (std::size_t at = 0; at < size; ++at) {
      std::string text = ascii;
      text[at] = '\x80';
      // A second high byte at the end, when there is room for one, checks that a search from just
      // after the first stops there.
      if (at + 1 < size) text[size - 1] = '\xFF';
      EXPECT_EQ(first_non_ascii(text), at) << size;
      // Searching from at + 1 finds the 0xFF at size - 1 when it was placed; otherwise nothing
      // remains and the size comes back.
      EXPECT_EQ(first_non_ascii(text, at + 1), at + 1 < size ? size - 1 : size) << size;
    }
  }
}

TEST(UnicodeLower, CodePointsOfValidTextOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xC3\x89""COLE.Fr", "\xC3\xA9""cole.fr"},   // U+00C9 -> U+00E9
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},     // Greek capitals
      {"\xC4\xB0", "i\xCC\x87"},                    // U+0130 takes its full mapping
      {"\xC3\x9F", "\xC3\x9F"},                     // sharp s has no lower form of its own
      {"ABC\xFF", "ABC\xFF"},                       // not UTF-8: kept as it is
  };
  for (const auto& [text, lowered] : cases) EXPECT_EQ(unicode_lower(text), lowered) << text;
}

TEST(WhiteSpace, TrimsExactlyTheUnicodeWhiteSpaceSet) {
  int count = 0;
  // All code points up to 0x10FFFF are walked, and exactly 25 must count as white space.
  for (char32_t c = 0; c < 0x110000; ++c) count += is_white_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
  EXPECT_EQ(trim(" \t\r\n"), "");
  // Non-ASCII white space is trimmed by code point: U+00A0 at the start and U+3000 at the end.
  EXPECT_EQ(trim("\xC2\xA0x y\xE3\x80\x80"), "x y");        // U+00A0 ... U+3000
  EXPECT_EQ(trim("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");  // U+200B and U+FEFF are not white space
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
}

TEST(Quote, ReprAndDebugEscapes) {
  EXPECT_EQ(escape_ascii("it's"), "it\\'s");
  EXPECT_EQ(escape_ascii("h\xC3\xA9llo\n"), "h\\u{e9}llo\\n");
  // The explicit length of 5 keeps the leading NUL in the string.
  EXPECT_EQ(escape_ascii(std::string("\0\x7F\t\"\\", 5)), "\\u{0}\\u{7f}\\t\\\"\\\\");
  EXPECT_EQ(escape_ascii("\xF0\x9F\x98\x80"), "\\u{1f600}");
  // debug_quoted escapes the double quote but not the single quote, and it keeps é as it is.
  // escape_ascii above does the opposite with both.
  EXPECT_EQ(debug_quoted(std::string("a\"b\\c\n\r\t\0'\x01\xC3\xA9", 13)), "\"a\\\"b\\\\c\\n\\r\\t\\0'\\u{1}\xC3\xA9\"");
  // U+0085 is non-ASCII but a control character, so debug_quoted escapes it, unlike é.
  EXPECT_EQ(debug_quoted("\xC2\x85"), "\"\\u{85}\"");
  EXPECT_EQ(debug_quoted(std::string("a\0", 2), NulEscape::hex), "\"a\\u{0}\"");
  EXPECT_EQ(debug_option(std::nullopt), "None");
  EXPECT_EQ(debug_option(std::string("x")), "Some(\"x\")");
}

TEST(ReadMessages, EveryFormOfATypedReadFailure) {
  namespace m = read_message;
  // An empty list of names gives the "there are no fields" and "there are no variants" forms.
  const std::span<const std::string_view> none;
  const std::string_view one[] = {"dir"};
  const std::string_view three[] = {"a", "b", "c"};
  // A single expected name is written without "one of". A length of 1 takes "element", while 0 and
  // 6 take "elements".
  const std::pair<std::string, const char*> cases[] = {
      {m::invalid_type(m::found_boolean(true), "a string"), "invalid type: boolean `true`, expected a string"},
      {m::invalid_value(m::found_signed(-1), "u16"), "invalid value: integer `-1`, expected u16"},
      {m::invalid_value(m::found_unsigned(18446744073709551615u), "u32"),
       "invalid value: integer `18446744073709551615`, expected u32"},
      {m::invalid_type(m::found_float("1e+16"), "u64"), "invalid type: floating point `1e+16`, expected u64"},
      {m::invalid_type(m::found_string("\"x\""), "f64"), "invalid type: string \"x\", expected f64"},
      {m::invalid_type(std::string(m::found_unit_variant), "newtype variant"),
       "invalid type: unit variant, expected newtype variant"},
      {m::invalid_length(0, m::record_length_expectation("struct variant", "Kind::Verdict", 1)),
       "invalid length 0, expected struct variant Kind::Verdict with 1 element"},
      {m::invalid_length(4, m::record_length_expectation("struct", "Entry", 6)),
       "invalid length 4, expected struct Entry with 6 elements"},
      {m::invalid_length(0, m::record_length_expectation("struct", "Empty", 0)),
       "invalid length 0, expected struct Empty with 0 elements"},
      {m::record_expectation("struct", "Usage"), "struct Usage"},
      {m::unknown_field("x", one), "unknown field `x`, expected `dir`"},
      {m::unknown_field("x", three), "unknown field `x`, expected one of `a`, `b`, `c`"},
      {m::unknown_field("x", none), "unknown field `x`, there are no fields"},
      {m::unknown_variant("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`"},
      {m::unknown_variant("x", none), "unknown variant `x`, there are no variants"},
      {m::missing_field("name"), "missing field `name`"},
      {m::duplicate_field("name"), "duplicate field `name`"},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

TEST(OsError, DescriptionThenNumber) {
  // The description comes first, then the errno value in parentheses.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vorn::text
