#pragma once
// Escaped renderings of text inside reprs and messages.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::text {

// Repr escaping: tab, line feed and carriage return as \t \n \r; backslash and
// both quotes behind a backslash; printable ASCII unchanged; every other code
// point as \u{hex} (lower case, no leading zeros). Takes valid UTF-8.
std::string escape_ascii(std::string_view text);

// How debug quoting writes a NUL character.
enum class NulEscape { backslash_zero, hex };

// Debug quoting: the text in double quotes, with quotes and backslashes behind
// a backslash, \n \r \t for those controls, NUL as \0 (or as \u{0} where
// only those three get a short form), other control characters as \u{hex},
// everything else (apostrophes and non-ASCII letters included) as is.
std::string debug_quoted(std::string_view text, NulEscape nul = NulEscape::backslash_zero);

// "None", or "Some(" + debug_quoted(text) + ")".
std::string debug_option(const std::optional<std::string>& text);

}  // namespace vorn::text
