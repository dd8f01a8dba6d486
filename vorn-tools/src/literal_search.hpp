#pragma once
// Finding a literal in a text with ASCII letters compared without regard to
// case, and counting line feeds, sixteen bytes at a time.

#include <cstddef>
#include <string_view>

namespace vorn::tools {

// The position of the first occurrence of `needle` (not empty) in `haystack`
// at or after `from`, or npos. With `ignore_ascii_case` the needle must be in
// lower case, and each ASCII letter in it also matches its upper-case form.
std::size_t find_literal(std::string_view haystack, std::size_t from, std::string_view needle, bool ignore_ascii_case);

// The number of line feeds in `text`.
std::size_t count_line_feeds(std::string_view text);

}  // namespace vorn::tools
