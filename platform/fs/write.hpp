#pragma once
// Creating directories and replacing files whole.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/fs/error.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/path.hpp"

namespace vorn::fs {

// Creates `path` and every missing ancestor with `mode` (before the umask).
// Directories that exist already are fine; anything else in the way fails
// with EEXIST, as mkdir reports it.
std::expected<void, OsError> create_directories(const std::string& path, mode_t mode = 0777);

// The canonical absolute form of an existing path (links and dot components resolved).
std::expected<std::string, OsError> real_path(const std::string& path);

// Opens a directory for *at calls, close-on-exec; `follow_links` false refuses
// a symbolic link as the last component.
std::expected<UniqueFd, OsError> open_directory(const std::string& path, bool follow_links = true);

// Syncs the directory holding `path`, so that a name just created, renamed or
// removed there is durable. A bare name ("x") syncs the working directory;
// the empty path and the root have no directory to sync.
std::expected<void, OsError> sync_parent_directory(std::string_view path);

struct ReplaceOptions {
  mode_t mode = 0666;    // permissions of the new file, before the umask
  bool durable = false;  // sync the file before the rename and the directory after it
};

// Replaces `target_name` in the directory `dir_fd` with `contents` in one
// rename: the contents go to a new file `temp_name` in the same directory
// first. Whatever already carries the temporary name is removed, never
// followed or reused, so a planted link or hard link cannot redirect the write.
// On failure the temporary file may remain.
std::expected<void, OsError> replace_file_at(int dir_fd, const char* temp_name, const char* target_name,
                                             std::string_view contents, const ReplaceOptions& options = {});

}  // namespace vorn::fs
