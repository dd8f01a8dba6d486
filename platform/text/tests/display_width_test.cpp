#include "platform/text/display_width.hpp"

#include <gtest/gtest.h>

namespace vorn::text {
namespace {

TEST(DisplayWidth, StringWidths) {
  struct Case {
    const char* text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本", 4},
      {"e\u0301", 1},
      {"\u2764\ufe0f", 2},                                   // text-style emoji made emoji-style
      {"\u231a\ufe0e", 1},                                   // emoji made text-style
      {"\U0001F468\u200d\U0001F469\u200d\U0001F467", 2},     // family joined by ZWJ
      {"\U0001F469\u200d\u2764\ufe0f\u200d\U0001F468", 2},   // couple with heart
      {"\U0001F44D\U0001F3FD", 2},                           // skin tone
      {"\U0001F1FA\U0001F1F8", 2},                           // flag
      {"\U0001F1FA", 1},                                     // lone regional indicator
      {"\r\n", 1},
      {"\t\t\t", 3},
      {"\x01", 1},
      {"\u200b\ufeff", 0},
      {"\u0644\u0627", 1},                                   // lam-alef
      {"\u1100\u1161\u11a8", 2},                             // Hangul jamo: leading wide, vowel and final zero
      {"\U0002EBF0", 2},                                     // CJK Extension I (Unicode 15.1)
      {"\u00e9\u00a0", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
  EXPECT_EQ(character_width('\t'), 0u);
  EXPECT_EQ(character_width(0x7F), 0u);
  EXPECT_EQ(character_width(0x3042), 2u);
  EXPECT_EQ(character_width(0x0301), 0u);
}

}  // namespace
}  // namespace vorn::text
