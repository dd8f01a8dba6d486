#include "platform/fs/file_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::fs {

std::expected<UniqueFd, OsError> create_new_file_at(int dir_fd, const char* name, mode_t mode) {
  UniqueFd fd(::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(last_os_error());
  return fd;
}

std::expected<void, OsError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    // A write that makes no progress would loop for ever.
    if (written == 0) return std::unexpected(OsError{EIO});
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, OsError> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
  return {};
}

std::expected<void, OsError> close_fd(UniqueFd fd) {
  // Not retried: the descriptor is gone whatever close reports.
  if (::close(fd.release()) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, OsError> rename_exclusive_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_os_error());
  // The file system cannot rename exclusively; a hard link can, since it
  // never replaces an existing name.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return std::unexpected(last_os_error());
  if (::unlinkat(from_dir, from, 0) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, OsError> sync_directory_at(int dir_fd, const char* name) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  if (auto synced = sync_fd(fd.get()); !synced) return synced;
  return close_fd(std::move(fd));
}

}  // namespace vorn::fs
