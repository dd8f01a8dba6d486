// The text a reply is assembled in: pieces cut anywhere across the first
// string and the segments after it give back the text they make.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn-inference/src/reply_text.hpp"

namespace vorn::inference {
namespace {

TEST(ReplyText, JoinsPiecesAcrossSegments) {
  std::vector<std::string> small;
  for (std::size_t length = 0; length < 40; ++length) {
    small.push_back(std::string(length, static_cast<char>('a' + length % 26)));
  }
  const struct {
    std::size_t segment;
    std::vector<std::string> pieces;
  } cases[] = {
      {64, {}},
      {64, {"", "abc", ""}},
      {64, {std::string(64, 'h'), "s"}},                                   // the first string full, then a segment
      {64, {std::string(40, 'h'), std::string(200, 's'), std::string(1, 'e')}},  // a piece over several segments
      {64, small},
      {1000, small},
  };
  for (const auto& c : cases) {
    ReplyText text(c.segment);
    std::string expected;
    for (const std::string& piece : c.pieces) {
      text.append(piece);
      expected += piece;
      ASSERT_EQ(text.size(), expected.size());
    }
    EXPECT_EQ(text.joined(), expected) << c.segment;
    // Joined once, the text goes on, whether short or long.
    text.append(std::string(100, 'z'));
    expected += std::string(100, 'z');
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_EQ(text.joined(), expected) << c.segment;
  }
}

}  // namespace
}  // namespace vorn::inference
