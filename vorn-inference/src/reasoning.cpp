#include "vorn-inference/src/reasoning.hpp"

#include "platform/text/white_space.hpp"

namespace vorn::inference {
namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

ReasoningSplit split_reasoning(std::string_view text) {
  if (text.find(kOpen) == std::string_view::npos) {
    const std::size_t close = text.find(kClose);
    if (close == std::string_view::npos) return {std::string(text), std::nullopt};
    return {std::string(text::trim(text.substr(close + kClose.size()))), non_empty(text::trim(text.substr(0, close)))};
  }
  std::string content;
  std::string reasoning;
  std::size_t position = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, position);
    if (open == std::string_view::npos) {
      content.append(text.substr(position));
      break;
    }
    content.append(text.substr(position, open - position));
    position = open + kOpen.size();
    const std::size_t close = text.find(kClose, position);
    if (close == std::string_view::npos) {
      reasoning.append(text.substr(position));
      break;
    }
    reasoning.append(text.substr(position, close - position));
    position = close + kClose.size();
  }
  return {std::string(text::trim(content)), non_empty(text::trim(reasoning))};
}

}  // namespace vorn::inference
