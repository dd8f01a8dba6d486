#include "vorn-tools/src/literal_search.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

namespace vorn::tools {
namespace {

std::size_t naive_find(std::string_view haystack, std::size_t from, std::string_view needle, bool ignore_case) {
  for (std::size_t at = from; at + needle.size() <= haystack.size(); ++at) {
    bool equal = true;
    for (std::size_t i = 0; i < needle.size() && equal; ++i) {
      const char c = haystack[at + i];
      equal = ignore_case ? std::tolower(static_cast<unsigned char>(c)) == needle[i] && (c & 0x80) == 0
                          : c == needle[i];
    }
    if (equal) return at;
  }
  return std::string_view::npos;
}

TEST(FindLiteral, AgreesWithASimpleSearch) {
  std::mt19937 random(11);
  const std::string alphabet = "aAbB-\xc3\xa9";
  for (int round = 0; round < 3000; ++round) {
    std::string haystack(random() % 70, ' ');
    for (char& c : haystack) c = alphabet[random() % alphabet.size()];
    std::string needle(1 + random() % 4, ' ');
    for (char& c : needle) c = "ab-"[random() % 3];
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

}  // namespace
}  // namespace vorn::tools
