#pragma once
// Reasoning models may write their thinking into the reply text between
// "<think>" and "</think>". split_reasoning separates that reasoning from the
// answer; the tags are exact, case-sensitive substrings found anywhere.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::inference {

struct ReasoningSplit {
  std::string content;
  std::optional<std::string> reasoning;  // never empty when present
};

// With "<think>" in the text: every block from "<think>" to the next
// "</think>" (an unclosed one runs to the end) goes to the reasoning, the rest
// to the content, both trimmed of White_Space. With only "</think>": the text
// before the first one is the reasoning, the text after it the content, both
// trimmed. With neither tag: the text unchanged, untrimmed, and no reasoning.
// `text` must be valid UTF-8.
ReasoningSplit split_reasoning(std::string_view text);

// split_reasoning's content alone, made in the text's own storage.
std::string strip_reasoning(std::string text);

}  // namespace vorn::inference
