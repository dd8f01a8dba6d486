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

std::expected<void, OsError> make_directory(int dir_fd, const std::string& path, mode_t mode) {
  if (::mkdirat(dir_fd, path.c_str(), mode) == 0) return {};
  const int code = errno;
  struct stat status;
  if (code == EEXIST && ::fstatat(dir_fd, path.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode)) return {};
  return std::unexpected(OsError{code});
}

}  // namespace

std::expected<void, OsError> create_directories_at(int dir_fd, const std::string& path, mode_t mode) {
  if (holds_nul(path)) return std::unexpected(kNulInPath);
  if (path.empty()) return {};
  auto made = make_directory(dir_fd, path, mode);
  if (made || made.error().code != ENOENT) return made;
  // A missing ancestor: create the chain from the top down. A "." piece is
  // created like a name: mkdir finds it existing once its parent does.
  const auto parent = parent_path(path, ParentRule::dot_is_a_name);
  if (!parent || parent->empty()) return made;
  if (auto created = create_directories_at(dir_fd, std::string(*parent), mode); !created) return created;
  return make_directory(dir_fd, path, mode);
}

std::expected<std::string, OsError> real_path(const std::string& path) {
  if (holds_nul(path)) return std::unexpected(kNulInPath);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_os_error());
  return std::string(resolved.get());
}

std::expected<UniqueFd, OsError> open_directory(const std::string& path, bool follow_links) {
  if (holds_nul(path)) return std::unexpected(kNulInPath);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW)));
  if (!fd) return std::unexpected(last_os_error());
  return fd;
}

std::expected<void, OsError> sync_parent_directory(Env& env, std::string_view path) {
  if (holds_nul(path)) return std::unexpected(kNulInPath);
  const auto parent = parent_path(path, ParentRule::dot_is_no_component);
  if (!parent) return {};
  // A bare name lives in the Env's own directory, whose entry needs the sync too.
  return env.sync_directory(parent->empty() ? std::string(".") : std::string(*parent));
}

}  // namespace vorn::fs
