#include "platform/fs/write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace vorn::fs {
namespace {

std::expected<void, OsError> make_directory(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  const int code = errno;
  struct stat status;
  if (code == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
  return std::unexpected(OsError{code});
}

std::expected<void, OsError> write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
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

std::expected<void, OsError> replace_file_at(int dir_fd, const char* temp_name, const char* target_name,
                                             std::string_view contents, const ReplaceOptions& options) {
  // A leftover of a failed write, or anything planted under the name, goes
  // first; what cannot be removed (a directory) makes the create below fail.
  (void)::unlinkat(dir_fd, temp_name, 0);
  UniqueFd fd(::openat(dir_fd, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
  if (!fd) return std::unexpected(last_os_error());
  if (auto written = write_all(fd.get(), contents); !written) return written;
  if (options.durable && ::fsync(fd.get()) != 0) return std::unexpected(last_os_error());
  if (::close(fd.release()) != 0) return std::unexpected(last_os_error());
  if (::renameat(dir_fd, temp_name, dir_fd, target_name) != 0) return std::unexpected(last_os_error());
  if (options.durable && ::fsync(dir_fd) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace vorn::fs
