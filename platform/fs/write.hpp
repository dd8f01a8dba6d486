#pragma once
// Creating directories, and the directory steps of writing files whole.
// Each function refuses a path holding a NUL byte with kNulInPath.

#include <fcntl.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/fs/env.hpp"
#include "platform/fs/error.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/path.hpp"

namespace vorn::fs {

// Creates `path` (relative to the directory `dir_fd`, AT_FDCWD for a path)
// and every missing ancestor with `mode` (before the umask). Directories that
// exist already are fine; anything else in the way fails with EEXIST, as
// mkdir reports it.
std::expected<void, OsError> create_directories_at(int dir_fd, const std::string& path, mode_t mode = 0777);
inline std::expected<void, OsError> create_directories(const std::string& path, mode_t mode = 0777) {
  return create_directories_at(AT_FDCWD, path, mode);
}

// The canonical absolute form of an existing path (links and dot components resolved).
std::expected<std::string, OsError> real_path(const std::string& path);

// Opens a directory for *at calls, close-on-exec; `follow_links` false refuses
// a symbolic link as the last component.
std::expected<UniqueFd, OsError> open_directory(const std::string& path, bool follow_links = true);

// Syncs the directory holding `path` in `env`, so that a name just created,
// renamed or removed there is durable. A bare name ("x") syncs the Env's own
// directory; the empty path and the root have no directory to sync.
std::expected<void, OsError> sync_parent_directory(Env& env, std::string_view path);

}  // namespace vorn::fs
