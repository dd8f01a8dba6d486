#pragma once
// Constants and character classes of the TOML text shared by the parser and
// the editor's renderer.

#include <cstddef>
#include <string_view>

#include "platform/text/ascii.hpp"

namespace vorn::toml {

// How deep tables and arrays may nest before a text is refused.
inline constexpr std::size_t max_depth = 128;
// Editors may start a file with one; it is no part of the document.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A byte that may stand in a key written without quotes.
constexpr bool is_bare_key_char(char c) {
  return text::is_ascii_alnum(c) || c == '_' || c == '-';
}

// Whether a key can be written without quotes.
constexpr bool is_bare_key(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!is_bare_key_char(c)) return false;
  }
  return true;
}

}  // namespace vorn::toml
