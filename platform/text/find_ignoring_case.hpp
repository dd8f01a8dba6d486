#pragma once
// Finding a text in another with ASCII letters compared without regard to
// case, many positions at a time.

#include <cstddef>
#include <string_view>

namespace vorn::text {

// The position of the first occurrence of `lower_needle` (its letters in
// lower case) in `haystack` at or after `from`, or npos; an empty needle is
// found at `from`. Each ASCII
// letter of the needle also matches its upper-case form; every other byte,
// from 0x80 up included, matches only itself.
std::size_t find_ignoring_ascii_case(std::string_view haystack, std::size_t from, std::string_view lower_needle);

}  // namespace vorn::text
