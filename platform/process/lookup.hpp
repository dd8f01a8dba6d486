#pragma once
// Finding an executable along a PATH value without trusting relative entries:
// a relative entry (or an empty one, which means the current directory) would
// let whoever controls the working directory choose the program.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::process {

// The first "<entry>/<name>" over the ':'-separated entries of `path_list`
// (raw bytes, no quoting) whose entry is absolute and which, with symbolic
// links followed, is a regular file with at least one execute bit set. The
// candidate is the joined path itself, not the target of a link.
std::optional<std::string> find_in_absolute_path(std::string_view path_list, std::string_view name);

}  // namespace vorn::process
