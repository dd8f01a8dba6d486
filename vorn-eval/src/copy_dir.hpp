#pragma once
// Copying the contents of one directory tree into another, for the
// throw-away copy of a baseline.

#include <expected>
#include <string>

namespace vorn::eval {

// Copies everything below `from` (links followed; a directory already on the
// current path is not entered again, so link cycles end) into the existing
// directory `to`: directories are created, files copied with their contents
// and permission bits. The first error ends the copy, leaving what was copied;
// its message says which path failed and how.
std::expected<void, std::string> copy_dir_recursive(const std::string& from, const std::string& to);

}  // namespace vorn::eval
