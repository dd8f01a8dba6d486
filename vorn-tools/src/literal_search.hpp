#pragma once
// Finding a literal in a text, exactly or with ASCII letters compared without
// regard to case.

#include <cstddef>
#include <string_view>

namespace vorn::tools {

// The position of the first occurrence of `needle` (not empty) in `haystack`
// at or after `from`, or npos. With `ignore_ascii_case` the needle must be in
// lower case, and each ASCII letter in it also matches its upper-case form.
std::size_t find_literal(std::string_view haystack, std::size_t from, std::string_view needle, bool ignore_ascii_case);

}  // namespace vorn::tools
