#pragma once
// Reading the entries of an open directory stream.

#include <dirent.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/error.hpp"

namespace vorn::fs {

struct DirectoryEntry {
  std::string name;
  unsigned char type;  // the listing's d_type: DT_UNKNOWN when the file system does not say
};

// Appends the entries of `directory` whose names begin with `prefix` to `out`,
// "." and ".." left out, in the order the system lists them. A failure part
// way returns its error with the entries read before it already in `out`;
// OsError{0} is success.
OsError read_directory_entries(DIR* directory, std::vector<DirectoryEntry>& out, std::string_view prefix = {});

}  // namespace vorn::fs
