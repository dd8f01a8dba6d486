#include "platform/fs/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace vorn::fs {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool same_file(const struct stat& left, const struct stat& right) {
  return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

std::unexpected<BeneathError> os_failure(int code) { return std::unexpected(BeneathError{BeneathError::Kind::os, {code}}); }

// Whether the directory `fd` is the root or lies below it, found by walking up
// its parents ("..", which no rename can turn into a link) to the root or to
// the top of the file system.
std::expected<bool, OsError> lies_beneath(int fd, const struct stat& root) {
  struct stat current;
  if (::fstat(fd, &current) != 0) return std::unexpected(last_os_error());
  UniqueFd held;
  int at = fd;
  while (!same_file(current, root)) {
    UniqueFd up(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) return std::unexpected(last_os_error());
    struct stat parent;
    if (::fstat(up.get(), &parent) != 0) return std::unexpected(last_os_error());
    if (same_file(parent, current)) return false;  // the top of the file system
    held = std::move(up);
    at = held.get();
    current = parent;
  }
  return true;
}

// One step of the descent: the directory `name` in `dir_fd`, created when missing.
std::expected<UniqueFd, BeneathError> open_step(int dir_fd, const char* name, mode_t mode, const struct stat& root) {
  UniqueFd next(::openat(dir_fd, name, kDirectoryFlags | O_NOFOLLOW));
  if (!next && errno == ENOENT) {
    // mkdirat never follows a link in the last place; whoever wins a race
    // to the name, the open below sees what is there now.
    if (::mkdirat(dir_fd, name, mode) != 0 && errno != EEXIST) return os_failure(errno);
    next = UniqueFd(::openat(dir_fd, name, kDirectoryFlags | O_NOFOLLOW));
  }
  if (next) return next;
  const int code = errno;
  if (code != ELOOP && code != ENOTDIR) return os_failure(code);

  struct stat status;
  if (::fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(code);
  if (!S_ISLNK(status.st_mode)) return os_failure(S_ISDIR(status.st_mode) ? code : EEXIST);
  // A link: follow it alone and judge the directory actually reached.
  UniqueFd linked(::openat(dir_fd, name, kDirectoryFlags));
  if (!linked) return os_failure(errno);
  auto inside = lies_beneath(linked.get(), root);
  if (!inside) return os_failure(inside.error().code);
  if (!*inside) return std::unexpected(BeneathError{BeneathError::Kind::leaves_root, {}});
  return linked;
}

}  // namespace

std::expected<UniqueFd, BeneathError> open_directory_beneath(int root_fd, std::span<const std::string_view> names,
                                                             mode_t mode) {
  struct stat root;
  if (::fstat(root_fd, &root) != 0) return os_failure(errno);
  UniqueFd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!current) return os_failure(errno);
  std::string name;
  for (std::string_view component : names) {
    if (holds_nul(component)) return os_failure(kNulInPath.code);
    name.assign(component);
    auto next = open_step(current.get(), name.c_str(), mode, root);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  return current;
}

}  // namespace vorn::fs
