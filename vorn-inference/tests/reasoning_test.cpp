// Splitting "<think>" reasoning from a reply's answer.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vorn-inference/src/reasoning.hpp"

namespace vorn::inference {
namespace {

TEST(SplitReasoning, Table) {
  struct Case {
    const char* text;
    const char* content;
    std::optional<std::string> reasoning;
  };
  const Case cases[] = {
      {"<think>plan</think> answer ", "answer", "plan"},
      {"x<think>a</think>y<think>b</think>z", "xyz", "ab"},
      {"<think>unfinished thought", "", "unfinished thought"},
      {"<think></think>answer", "answer", std::nullopt},
      {"<think> </think> ", "", std::nullopt},
      {"plan</think>answer", "answer", "plan"},
      {"a</think>b</think>c", "b</think>c", "a"},
      {"a</think>b<think>c</think>d", "a</think>bd", "c"},
      {"<think>a<think>b</think>c</think>d", "c</think>d", "a<think>b"},
      {" answer ", " answer ", std::nullopt},
      {"", "", std::nullopt},
      // Blocks are joined with nothing between them; only the ends are trimmed.
      {"\n<think> one </think> first\n<think> two </think>\n", "first", "one  two"},
      // Rules 1 and 2 trim the content even when no reasoning is left.
      {" x <think>", "x", std::nullopt},
      {"\xc2\xa0</think>\xe3\x80\x80" "answer\xc2\xa0", "answer", std::nullopt},
      // Tag-like text that is no tag leaves the text untouched.
      {" <THINK>a</Think> ", " <THINK>a</Think> ", std::nullopt},
      {" <think >a< /think> ", " <think >a< /think> ", std::nullopt},
      {"<think type=\"x\">a", "<think type=\"x\">a", std::nullopt},
  };
  for (const Case& c : cases) {
    const ReasoningSplit split = split_reasoning(c.text);
    EXPECT_EQ(split.content, c.content) << c.text;
    EXPECT_EQ(split.reasoning, c.reasoning) << c.text;
    // The exchanges' in-place form keeps the same content.
    EXPECT_EQ(strip_reasoning(c.text), c.content) << c.text;
  }
}

}  // namespace
}  // namespace vorn::inference
