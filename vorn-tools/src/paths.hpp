#pragma once
// Path text rules of the workspace tools: the platform's path rules, read the
// way the tools read them, plus temporary siblings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/path.hpp"

namespace vorn::tools {

// The names of a relative path, or nothing when it has a root or a `..`
// component.
using fs::normal_components;

// The path with its last component removed ("a/b/c.rs" gives "a/b", "./c.rs"
// gives ".", "c.rs" gives ""), or nothing for the empty path and the root "/".
// A trailing "." is no component here, as in every path the tools take apart.
inline std::optional<std::string_view> parent_path(std::string_view path) {
  return fs::parent_path(path, fs::ParentRule::dot_is_no_component);
}

// The name of a file's temporary sibling: the extension (the part after the
// last dot, unless that dot starts the name) replaced by "vorn-tmp", or
// ".vorn-tmp" appended when there is none.
std::string temporary_sibling_name(std::string_view file_name);

}  // namespace vorn::tools
