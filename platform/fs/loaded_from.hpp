#pragma once
// Where the running code itself lives on disk, for data files installed
// beside it.

#include <optional>
#include <string>

namespace vorn::fs {

// The path of the file (shared object or program) that holds the code or data
// at `address`, as the dynamic loader recorded it when it loaded that file:
// for a Python extension module, the path the interpreter imported it from.
// Nothing when the loader knows no file for the address.
std::optional<std::string> loaded_object_path(const void* address);

}  // namespace vorn::fs
