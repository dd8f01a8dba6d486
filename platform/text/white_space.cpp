/*
 * Trims White_Space code points off either end of UTF-8 text, one decoded code point at a time,
 * and returns a view into the same input.
 */
#include "platform/text/white_space.hpp"

#include "platform/text/utf8.hpp"

namespace vorn::text {

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy, so pos only moves once the code point proves to be white space.
    std::size_t next = pos;
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end;
    if (!is_white_space(previous_code_point(text, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace vorn::text
