#pragma once
// Constants of the TOML text shared by the parser and the editor's renderer.

#include <cstddef>
#include <string_view>

namespace vorn::toml {

// How deep tables and arrays may nest before a text is refused.
inline constexpr std::size_t max_depth = 128;
// Editors may start a file with one; it is no part of the document.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace vorn::toml
