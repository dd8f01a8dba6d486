#pragma once
// Workspace confinement of every write, whole-file writes through a temporary
// sibling and a rename, and the capped UTF-8 read.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-tools/src/tool_error.hpp"

namespace vorn::tools {

inline constexpr std::uint64_t kReadCap = 5 * 1024 * 1024;

// Refuses a relative path that is absolute, has a `..` component or names the
// root itself: "refusing to write '{}': path escapes the workspace (absolute
// or `..` component)".
ToolResult<void> ensure_inside_workspace(std::string_view path);

// Writes `contents` to `root` joined with `path` (already passed through
// ensure_inside_workspace): the directories on the way are opened one at a
// time from a descriptor of the root and created when missing, so a symbolic
// link, even one swapped in while the write runs, cannot lead the write out of
// the workspace (refused with the same text); the contents go to the target's
// temporary sibling in the final directory, which is then renamed over the
// target there. Nothing is synced.
ToolResult<void> write_file_atomically(const std::string& root, std::string_view path, std::string_view contents);

// The whole of a regular file of at most kReadCap bytes, as valid UTF-8 text.
ToolResult<std::string> read_text_file_capped(const std::string& path);

// Checks and writes each entry in order; returns the paths written. The first
// failure ends the call; the files written before it stay written.
ToolResult<std::vector<std::string>> apply_whole_files(
    const std::string& workspace, const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace vorn::tools
