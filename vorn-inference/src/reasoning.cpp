#include "vorn-inference/src/reasoning.hpp"

#include <cstring>

#include "platform/text/white_space.hpp"

namespace vorn::inference {
namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Hands each part of `text` in order to `content` or `reasoning`, by the
// rules of split_reasoning, untrimmed. False when the text has no tag.
template <class Content, class Reasoning>
bool visit_parts(std::string_view text, Content&& content, Reasoning&& reasoning) {
  if (text.find(kOpen) == std::string_view::npos) {
    const std::size_t close = text.find(kClose);
    if (close == std::string_view::npos) return false;
    reasoning(text.substr(0, close));
    content(text.substr(close + kClose.size()));
    return true;
  }
  std::size_t position = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, position);
    if (open == std::string_view::npos) {
      content(text.substr(position));
      return true;
    }
    content(text.substr(position, open - position));
    position = open + kOpen.size();
    const std::size_t close = text.find(kClose, position);
    if (close == std::string_view::npos) {
      reasoning(text.substr(position));
      return true;
    }
    reasoning(text.substr(position, close - position));
    position = close + kClose.size();
  }
}

}  // namespace

ReasoningSplit split_reasoning(std::string_view text) {
  std::string content;
  std::string reasoning;
  if (!visit_parts(
          text, [&](std::string_view part) { content.append(part); },
          [&](std::string_view part) { reasoning.append(part); })) {
    return {std::string(text), std::nullopt};
  }
  return {std::string(text::trim(content)), non_empty(text::trim(reasoning))};
}

std::string strip_reasoning(std::string text) {
  // The content parts move towards the front of the text's own storage: a
  // part never lies before the place it moves to.
  std::size_t kept = 0;
  char* const base = text.data();
  const bool tagged = visit_parts(
      text,
      [&](std::string_view part) {
        std::memmove(base + kept, part.data(), part.size());
        kept += part.size();
      },
      [](std::string_view) {});
  if (!tagged) return text;
  const std::string_view trimmed = text::trim(std::string_view(base, kept));
  std::memmove(base, trimmed.data(), trimmed.size());
  text.resize(trimmed.size());
  return text;
}

}  // namespace vorn::inference
