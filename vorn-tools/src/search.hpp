#pragma once
// Workspace search: every line of the text files below a root that a pattern
// matches, walked depth first in byte order of the names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-tools/src/tool_error.hpp"

namespace vorn::tools {

// The most hits one search returns.
inline constexpr std::size_t MAX_HITS = 1000;

struct Hit {
  std::string path;  // the root joined with the names below it (lossy UTF-8)
  std::uint64_t line_number = 0;
  std::string line;  // without its line terminator
};

// Compiles `pattern` first (so a bad pattern fails even for a missing root),
// then walks `root`: entries whose names begin with "." or are "node_modules"
// or "target" are left out below the root; links are followed, but a
// directory is not entered again while it is being walked; regular files that
// can be read and are valid UTF-8 are searched line by line; a directory that
// cannot be listed fails the search with the system's error text. The walk
// runs on the calling thread, the files are searched on one thread per CPU
// (large files in parts); the result is that of a walk and search in one
// thread: the first MAX_HITS matching lines in walk order.
ToolResult<std::vector<Hit>> search_workspace(std::string_view pattern, const std::string& root);

}  // namespace vorn::tools
