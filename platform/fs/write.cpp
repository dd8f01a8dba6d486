#include "platform/fs/write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/fs/file_ops.hpp"

namespace vorn::fs {
namespace {

std::expected<void, OsError> make_directory(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  const int code = errno;
  struct stat status;
  if (code == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
  return std::unexpected(OsError{code});
}

}  // namespace

std::expected<void, OsError> create_directories(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  auto made = make_directory(path, mode);
  if (made || made.error().code != ENOENT) return made;
  // A missing ancestor: create the chain from the top down. A "." piece is
  // created like a name: mkdir finds it existing once its parent does.
  const auto parent = parent_path(path, ParentRule::dot_is_a_name);
  if (!parent || parent->empty()) return made;
  if (auto created = create_directories(std::string(*parent), mode); !created) return created;
  return make_directory(path, mode);
}

std::expected<std::string, OsError> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_os_error());
  return std::string(resolved.get());
}

std::expected<UniqueFd, OsError> open_directory(const std::string& path, bool follow_links) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW)));
  if (!fd) return std::unexpected(last_os_error());
  return fd;
}

std::expected<void, OsError> sync_parent_directory(std::string_view path) {
  const auto parent = parent_path(path, ParentRule::dot_is_no_component);
  if (!parent) return {};
  // A bare name lives in the working directory, whose entry needs the sync too.
  return sync_directory_at(AT_FDCWD, parent->empty() ? "." : std::string(*parent).c_str());
}

std::expected<void, OsError> replace_file_at(int dir_fd, const char* temp_name, const char* target_name,
                                             std::string_view contents, const ReplaceOptions& options) {
  // A leftover of a failed write, or anything planted under the name, goes
  // first; what cannot be removed (a directory) makes the create below fail.
  (void)::unlinkat(dir_fd, temp_name, 0);
  auto fd = create_new_file_at(dir_fd, temp_name, options.mode);
  if (!fd) return std::unexpected(fd.error());
  if (auto written = write_all(fd->get(), contents); !written) return written;
  if (options.durable) {
    if (auto synced = sync_fd(fd->get()); !synced) return synced;
  }
  if (auto closed = close_fd(std::move(*fd)); !closed) return closed;
  if (::renameat(dir_fd, temp_name, dir_fd, target_name) != 0) return std::unexpected(last_os_error());
  if (options.durable) return sync_fd(dir_fd);
  return {};
}

}  // namespace vorn::fs
