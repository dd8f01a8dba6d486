/*
 * Walks a colon-separated PATH list, trying only absolute entries, and returns the first joined
 * path that stat reports as a regular file with an execute bit.
 */
#include "platform/process/lookup.hpp"

#include <sys/stat.h>

namespace vorn::process {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  return S_ISREG(status.st_mode) && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

std::optional<std::string> find_in_absolute_path(std::string_view path_list, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path_list.find(':', start);
    const std::string_view entry =
        path_list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // Empty and relative entries are skipped; a trailing slash is not doubled, so "/bin/" and
    // "/bin" both give "/bin/name".
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      if (is_executable_file(candidate)) return candidate;
    }
    // An empty list is one empty entry, so it finds nothing.
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

}  // namespace vorn::process
