/*
 * Checks two text scanners against plain loops: find_literal is compared with a byte-by-byte
 * reference search on random strings, a few fixed cases pin down that case folding touches only
 * ASCII letters, and shape_of_text is checked for its line feed count and the offset of its first
 * byte at or above 0x80.
 */
#include "vorn-tools/src/literal_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/text/ascii.hpp"

namespace vorn::tools {
namespace {

// Reference search: it tries every start from `from` while the needle still fits, and lowers only
// the haystack byte, so with ignore_case the needle must already be lowercase to match. A `from`
// past the end skips the loop and returns npos.
std::size_t naive_find(std::string_view haystack, std::size_t from, std::string_view needle, bool ignore_case) {
  for (std::size_t at = from; at + needle.size() <= haystack.size(); ++at) {
    bool equal = true;
    for (std::size_t i = 0; i < needle.size() && equal; ++i) {
      const char c = haystack[at + i];
      equal = (ignore_case ? text::ascii_lower(c) : c) == needle[i];
    }
    if (equal) return at;
  }
  return std::string_view::npos;
}

TEST(FindLiteral, AgreesWithASimpleSearch) {
  std::mt19937 random(11);
  // Uppercase letters test the folding, since needles use only lowercase. The two high bytes can
  // never equal a needle byte.
  const std::string alphabet = "aAbB-\xc3\xa9";
  for (int round = 0; round < 3000; ++round) {
    std::string haystack(random() % 70, ' ');
    for (char& c : haystack) c = alphabet[random() % alphabet.size()];
    std::string needle(1 + random() % 4, ' ');
    for (char& c : needle) c = "ab-"[random() % 3];
    // `from` runs from 0 to size + 1, so starts at and one past the end are covered, where both
    // searches must give npos.
    const std::size_t from = random() % (haystack.size() + 2);
    for (const bool ignore_case : {false, true}) {
      EXPECT_EQ(find_literal(haystack, from, needle, ignore_case), naive_find(haystack, from, needle, ignore_case))
          << haystack << " / " << needle << " from " << from << (ignore_case ? " ignoring case" : "");
    }
  }
}

TEST(FindLiteral, MatchesOnlyAsciiLettersWithoutCase) {
  EXPECT_EQ(find_literal("xx TODO: FIX", 0, "todo: fix", true), 3u);
  EXPECT_EQ(find_literal("todo; fix", 0, "todo: fix", true), std::string_view::npos);
  EXPECT_EQ(find_literal("a@b", 0, "a`b", true), std::string_view::npos);  // '@' | 0x20 is '`'
  EXPECT_EQ(find_literal("TODO", 0, "todo", false), std::string_view::npos);
}

TEST(ShapeOfText, CountsLineFeedsAndFindsTheFirstNonAsciiByte) {
  std::mt19937 random(5);
  // Lengths around the vector widths and past the 255-vector groups.
  for (const std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 100, 8159, 8160, 8161, 20000}) {
    for (int round = 0; round < 20; ++round) {
      std::string text(size, 'a');
      for (char& c : text) c = random() % 3 == 0 ? '\n' : 'a';
      std::size_t first_non_ascii = std::string_view::npos;
      // Every other non-empty round plants one high byte at a random offset, which becomes the
      // expected answer.
      if (size != 0 && round % 2 == 0) {
        first_non_ascii = random() % size;
        text[first_non_ascii] = static_cast<char>(0x80 + random() % 0x80);
        // A second high byte goes at the end only when it lies after the first, so the scan must
        // report the earliest and not the last.
        if (first_non_ascii + 1 < size) text[size - 1] = '\xc3';
      }
      const TextShape shape = shape_of_text(text);
      EXPECT_EQ(shape.line_feeds, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'))) << size;
      EXPECT_EQ(shape.first_non_ascii, first_non_ascii) << size;
    }
  }
}

}  // namespace
}  // namespace vorn::tools
