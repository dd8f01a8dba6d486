#pragma once
// Path text rules shared by the workspace tools: components, parents,
// temporary siblings and path order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::tools {

// The components of a relative path: the normal names in order (current
// directory components and repeated separators dropped), or nothing when the
// path has a root or a `..` component.
std::optional<std::vector<std::string_view>> normal_components(std::string_view path);

// The path with its last component removed ("a/b/c.rs" gives "a/b", "./c.rs"
// gives ".", "c.rs" gives ""), or nothing for the empty path and the root "/".
std::optional<std::string_view> parent_path(std::string_view path);

// The name of a file's temporary sibling: the extension (the part after the
// last dot, unless that dot starts the name) replaced by "vorn-tmp", or
// ".vorn-tmp" appended when there is none.
std::string temporary_sibling_name(std::string_view file_name);

// Sorts paths stably, component by component, so the entries of one directory
// come in the byte order of their names ("a/b" before "a.txt").
void stable_sort_paths(std::vector<std::string>& paths);

}  // namespace vorn::tools
