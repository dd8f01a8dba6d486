#pragma once
// Byte scans of searched text, many bytes at a time: finding a literal with
// ASCII letters compared without regard to case, and counting line feeds
// while looking for the first byte outside ASCII.

#include <cstddef>
#include <string_view>

namespace vorn::tools {

// The position of the first occurrence of `needle` (not empty) in `haystack`
// at or after `from`, or npos. With `ignore_ascii_case` the needle must be in
// lower case, and each ASCII letter in it also matches its upper-case form.
std::size_t find_literal(std::string_view haystack, std::size_t from, std::string_view needle, bool ignore_ascii_case);

struct TextShape {
  std::size_t line_feeds = 0;
  std::size_t first_non_ascii = std::string_view::npos;  // the text before it is ASCII
};

// One pass over `text` (32 bytes at a time where the processor has AVX2).
TextShape shape_of_text(std::string_view text);

// The number of line feeds in `text`.
inline std::size_t count_line_feeds(std::string_view text) { return shape_of_text(text).line_feeds; }

}  // namespace vorn::tools
