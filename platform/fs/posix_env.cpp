#include "platform/fs/posix_env.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/directory_entries.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/fs/write.hpp"

namespace vorn::fs {
namespace {

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(UniqueFd fd) : fd_(std::move(fd)) {}

  std::expected<void, OsError> append(std::string_view data) override {
    if (!fd_) return std::unexpected(OsError{EBADF});
    return write_all(fd_.get(), data);
  }
  std::expected<void, OsError> sync() override {
    if (!fd_) return std::unexpected(OsError{EBADF});
    return sync_fd(fd_.get());
  }
  std::expected<void, OsError> close() override {
    if (!fd_) return std::unexpected(OsError{EBADF});
    return close_fd(std::move(fd_));
  }

 private:
  UniqueFd fd_;
};

class PosixFileLock final : public FileLock {
 public:
  PosixFileLock(UniqueFd fd, pid_t owner) : fd_(std::move(fd)), owner_(owner) {}
  ~PosixFileLock() override {
    // A failed unlock is of no use to anyone: closing the last descriptor of
    // the open file releases the lock anyway.
    if (::getpid() == owner_) (void)::flock(fd_.get(), LOCK_UN);
  }

 private:
  UniqueFd fd_;
  pid_t owner_;
};

}  // namespace

std::expected<FileStatus, OsError> PosixEnv::status(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(last_os_error());
  return FileStatus{file_kind_of_mode(status.st_mode), static_cast<std::uint64_t>(status.st_size)};
}

std::expected<void, ReadError> PosixEnv::read_file(const std::string& path, const ReadOptions& options,
                                                   std::string& out) {
  return read_regular_file_at(AT_FDCWD, path.c_str(), options, out);
}

std::expected<std::unique_ptr<WritableFile>, OsError> PosixEnv::create_new_file(const std::string& path,
                                                                                 mode_t mode) {
  auto fd = create_new_file_at(AT_FDCWD, path.c_str(), mode);
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<PosixWritableFile>(std::move(*fd));
}

std::expected<void, OsError> PosixEnv::rename_exclusive(const std::string& from, const std::string& to) {
  return rename_exclusive_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

std::expected<void, OsError> PosixEnv::rename_replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, OsError> PosixEnv::remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, OsError> PosixEnv::create_directories(const std::string& path, mode_t mode) {
  return fs::create_directories(path, mode);
}

std::expected<void, OsError> PosixEnv::sync_directory(const std::string& path) {
  return sync_directory_at(AT_FDCWD, path.c_str());
}

std::expected<std::vector<std::string>, OsError> PosixEnv::list_directory(const std::string& path) {
  auto fd = open_directory(path);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(fd->get()), &::closedir);
  if (!directory) return std::unexpected(last_os_error());
  (void)fd->release();  // the directory stream owns it now
  std::vector<DirectoryEntry> entries;
  if (const OsError failure = read_directory_entries(directory.get(), entries); failure.code != 0) {
    return std::unexpected(failure);
  }
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (DirectoryEntry& entry : entries) names.push_back(std::move(entry.name));
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<std::unique_ptr<FileLock>, OsError> PosixEnv::lock_file(const std::string& path, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(last_os_error());
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
  return std::make_unique<PosixFileLock>(std::move(fd), ::getpid());
}

std::expected<std::string, OsError> PosixEnv::real_path(const std::string& path) { return fs::real_path(path); }

Env& posix_env() {
  static PosixEnv env;
  return env;
}

}  // namespace vorn::fs
