/*
 * Appends the matching entries of an open DIR stream until readdir returns null, then returns
 * errno: 0 at the end of the stream, otherwise the failure.
 */
#include "platform/fs/directory_entries.hpp"

#include <cerrno>
#include <string_view>

namespace vorn::fs {

OsError read_directory_entries(DIR* directory, std::vector<DirectoryEntry>& out, std::string_view prefix) {
  while (true) {
    errno = 0;  // readdir reports a failure only through errno
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) return OsError{errno};
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !name.starts_with(prefix)) continue;
    out.push_back(DirectoryEntry{std::string(name), entry->d_type});
  }
}

}  // namespace vorn::fs
