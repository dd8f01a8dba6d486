#pragma once
// The POSIX steps of writing files, relative to a directory descriptor
// (AT_FDCWD for paths), so that writers that hold a directory open and
// writers that name whole paths share them.

#include <sys/types.h>

#include <expected>
#include <string_view>

#include "platform/fs/error.hpp"
#include "platform/fs/fd.hpp"

namespace vorn::fs {

// Creates `name` for writing, close-on-exec. It must not exist in any form:
// a link carrying the name is not followed, it fails with EEXIST like any
// other occupant.
std::expected<UniqueFd, OsError> create_new_file_at(int dir_fd, const char* name, mode_t mode);

// Writes all of `data`, retrying interrupted and partial writes; a write
// that writes nothing fails with EIO.
std::expected<void, OsError> write_all(int fd, std::string_view data);

// fsync, retried when interrupted.
std::expected<void, OsError> sync_fd(int fd);

// Closes the descriptor, reporting what close reports.
std::expected<void, OsError> close_fd(UniqueFd fd);

// Renames `from` to `to` only if `to` does not exist (EEXIST otherwise), in
// one step where the file system supports it and otherwise by a hard link
// and the removal of the old name. `from` must be a file.
std::expected<void, OsError> rename_exclusive_at(int from_dir, const char* from, int to_dir, const char* to);

// Opens the directory `name` read-only and syncs it, so the names created,
// renamed or removed in it are durable.
std::expected<void, OsError> sync_directory_at(int dir_fd, const char* name);

}  // namespace vorn::fs
