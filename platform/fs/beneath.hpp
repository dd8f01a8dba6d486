#pragma once
// Opening a directory below a root directory without ever leaving it, even
// while another process renames directories or swaps them for links.

#include <sys/types.h>

#include <expected>
#include <span>
#include <string_view>

#include "platform/fs/error.hpp"
#include "platform/fs/fd.hpp"

namespace vorn::fs {

struct BeneathError {
  enum class Kind {
    os,           // a system call failed: `os` holds its error
    leaves_root,  // a symbolic link on the way leads outside the root
  };
  Kind kind = Kind::os;
  OsError os;
};

// Opens the directory reached from `root_fd` through `names` (plain names, no
// "." or ".."), creating each missing one with `mode` (before the umask).
//
// Each step opens one name in the directory reached so far, refusing to
// follow a link, so no path is ever resolved as a whole and a directory
// swapped for a link between two steps is caught at the step that meets it.
// A name that is a link is then followed on its own, and the directory it
// leads to is accepted only when that very directory (its descriptor, walked
// up through its parents) lies below the root. A name held by something
// other than a directory fails with EEXIST, as mkdir reports it.
std::expected<UniqueFd, BeneathError> open_directory_beneath(int root_fd, std::span<const std::string_view> names,
                                                             mode_t mode = 0777);

}  // namespace vorn::fs
