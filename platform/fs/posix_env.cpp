/*
 * Implements Env on the real file system: most calls refuse a path holding NUL, then hand it,
 * relative to the descriptor at() gives, to the matching *at system call or a file_ops helper,
 * turning errno into OsError. Writable files and locks own their descriptors through UniqueFd.
 * Locks are flock locks taken without waiting, so a held lock reports EWOULDBLOCK, and
 * remove_unlocked_file relies on that to delete only files nobody holds. open_directory builds a
 * new PosixEnv from a directory descriptor, and posix_env is one shared instance.
 */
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

using Unexpected = std::unexpected<OsError>;

class PosixFileLock final : public FileLock {
 public:
  // owner_ records the process that took the lock, since after fork a child shares the open file
  // and with it the lock.
  PosixFileLock(UniqueFd fd, pid_t owner) : fd_(std::move(fd)), owner_(owner) {}
  // Only that process unlocks: a flock lock belongs to the open file, so a forked child unlocking
  // would free the parent's lock; the child only closes its copy.
  ~PosixFileLock() override {
    // A failed unlock is of no use to anyone: closing the last descriptor of
    // the open file releases the lock anyway.
    if (::getpid() == owner_) (void)::flock(fd_.get(), LOCK_UN);
  }

 private:
  UniqueFd fd_;
  pid_t owner_;
};

// An exclusive flock without waiting, retried when interrupted.
std::expected<void, OsError> flock_now(int fd) {
  // LOCK_NB makes a lock held elsewhere fail with EWOULDBLOCK instead of waiting.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return Unexpected(last_os_error());
  }
  return {};
}

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(UniqueFd fd) : fd_(std::move(fd)) {}

  std::expected<void, OsError> append(std::string_view data) override {
    if (!fd_) return Unexpected(OsError{EBADF});
    return write_all(fd_.get(), data);
  }
  std::expected<void, OsError> sync() override {
    if (!fd_) return Unexpected(OsError{EBADF});
    return sync_fd(fd_.get());
  }
  std::expected<void, OsError> close() override {
    if (!fd_) return Unexpected(OsError{EBADF});
    // Moves the descriptor out, so later calls on this file see EBADF even when close fails.
    return close_fd(std::move(fd_));
  }
  std::expected<void, OsError> set_permissions(mode_t permissions) override {
    if (!fd_) return Unexpected(OsError{EBADF});
    // Only permission bits reach fchmod; any file-type bits in `permissions` are dropped.
    while (::fchmod(fd_.get(), permissions & 07777) != 0) {
      if (errno != EINTR) return Unexpected(last_os_error());
    }
    return {};
  }
  std::expected<std::unique_ptr<FileLock>, OsError> lock() override {
    if (!fd_) return Unexpected(OsError{EBADF});
    // The lock belongs to the open file, so a second descriptor of it holds
    // the lock once this one is closed.
    UniqueFd held(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!held) return Unexpected(last_os_error());
    if (auto locked = flock_now(held.get()); !locked) return Unexpected(locked.error());
    return std::make_unique<PosixFileLock>(std::move(held), ::getpid());
  }

 private:
  UniqueFd fd_;
};

// Device and inode together name one file; the same inode number on another device is another
// file.
bool same_file(const struct stat& left, const struct stat& right) {
  return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

// Every call below first refuses a path the system would read only in part.
#define VORN_REFUSE_NUL(path)                                  \
  if (holds_nul(path)) {                                       \
    return Unexpected(kNulInPath);                             \
  }

}  // namespace

std::expected<FileStatus, OsError> PosixEnv::status(const std::string& path, LastLink last_link) {
  VORN_REFUSE_NUL(path);
  struct stat status;
  const int flags = last_link == LastLink::follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(at(), path.c_str(), &status, flags) != 0) return Unexpected(last_os_error());
  // duration_cast drops any precision of the nanosecond mtime that system_clock lacks.
  const auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  return FileStatus{file_kind_of_mode(status.st_mode), static_cast<std::uint64_t>(status.st_size),
                    static_cast<mode_t>(status.st_mode & 07777), modified};
}

std::expected<void, ReadError> PosixEnv::read_file(const std::string& path, const ReadOptions& options,
                                                   std::string& out) {
  // A NUL here becomes an os ReadError carrying kNulInPath's code.
  if (holds_nul(path)) return std::unexpected(ReadError{ReadError::Kind::os, kNulInPath.code, 0, 0});
  return read_regular_file_at(at(), path.c_str(), options, out);
}

std::expected<std::unique_ptr<WritableFile>, OsError> PosixEnv::create_new_file(const std::string& path,
                                                                                 mode_t mode) {
  VORN_REFUSE_NUL(path);
  auto fd = create_new_file_at(at(), path.c_str(), mode);
  if (!fd) return Unexpected(fd.error());
  return std::make_unique<PosixWritableFile>(std::move(*fd));
}

std::expected<void, OsError> PosixEnv::rename_exclusive(const std::string& from, const std::string& to) {
  VORN_REFUSE_NUL(from);
  VORN_REFUSE_NUL(to);
  return rename_exclusive_at(at(), from.c_str(), at(), to.c_str());
}

std::expected<void, OsError> PosixEnv::rename_replace(const std::string& from, const std::string& to) {
  VORN_REFUSE_NUL(from);
  VORN_REFUSE_NUL(to);
  if (::renameat(at(), from.c_str(), at(), to.c_str()) != 0) return Unexpected(last_os_error());
  return {};
}

std::expected<void, OsError> PosixEnv::remove_file(const std::string& path) {
  VORN_REFUSE_NUL(path);
  if (::unlinkat(at(), path.c_str(), 0) != 0) return Unexpected(last_os_error());
  return {};
}

// Deletes a regular file only if nobody holds a flock on it: open without following a link, take
// the lock without waiting, confirm the name still leads to the opened file, then unlink while
// still locked.
std::expected<void, OsError> PosixEnv::remove_unlocked_file(const std::string& path) {
  VORN_REFUSE_NUL(path);
  // O_NONBLOCK keeps a FIFO at the name from blocking the open; with O_NOFOLLOW a link at the name
  // fails instead of being followed.
  UniqueFd fd(::openat(at(), path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Unexpected(last_os_error());
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0) return Unexpected(last_os_error());
  if (!S_ISREG(opened.st_mode)) return Unexpected(OsError{S_ISDIR(opened.st_mode) ? EISDIR : EINVAL});
  // A held lock makes this fail with EWOULDBLOCK, and nothing is removed.
  if (auto locked = flock_now(fd.get()); !locked) return locked;
  // The name may have been given to another file since it was opened (the
  // file renamed into place by its writer, a new file under the old name).
  struct stat named;
  if (::fstatat(at(), path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return Unexpected(last_os_error());
  // Another file under the name reads as if the name were already gone.
  if (!same_file(opened, named)) return Unexpected(OsError{ENOENT});
  // The lock is still held here; it goes with `fd` when the function returns.
  if (::unlinkat(at(), path.c_str(), 0) != 0) return Unexpected(last_os_error());
  return {};
}

std::expected<void, OsError> PosixEnv::create_directories(const std::string& path, mode_t mode) {
  return create_directories_at(at(), path, mode);
}

std::expected<void, OsError> PosixEnv::sync_directory(const std::string& path) {
  VORN_REFUSE_NUL(path);
  return sync_directory_at(at(), path.c_str());
}

std::expected<std::vector<std::string>, OsError> PosixEnv::list_directory(const std::string& path,
                                                                          std::string_view prefix) {
  VORN_REFUSE_NUL(path);
  UniqueFd fd(::openat(at(), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Unexpected(last_os_error());
  // fdopendir takes the descriptor only on success, so it is released after the check: earlier
  // would leak it on failure, never would close it twice.
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(fd.get()), &::closedir);
  if (!directory) return Unexpected(last_os_error());
  (void)fd.release();  // the directory stream owns it now
  std::vector<DirectoryEntry> entries;
  if (const OsError failure = read_directory_entries(directory.get(), entries, prefix); failure.code != 0) {
    return Unexpected(failure);
  }
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (DirectoryEntry& entry : entries) names.push_back(std::move(entry.name));
  // std::string orders by unsigned bytes, the same order MemoryEnv's map gives its listings.
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<std::unique_ptr<FileLock>, OsError> PosixEnv::lock_file(const std::string& path, mode_t mode) {
  VORN_REFUSE_NUL(path);
  // O_CREAT makes the lock file if missing, with `mode` as the umask allows; the file is left in
  // place after a failed lock and after unlocking.
  UniqueFd fd(::openat(at(), path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return Unexpected(last_os_error());
  if (auto locked = flock_now(fd.get()); !locked) return Unexpected(locked.error());
  return std::make_unique<PosixFileLock>(std::move(fd), ::getpid());
}

std::expected<std::string, OsError> PosixEnv::real_path(const std::string& path) {
  // When directory_ is set, fs::real_path cannot read a relative path from that directory;
  // absolute paths do not depend on it.
  if (directory_ && !path.starts_with('/')) return Unexpected(OsError{ENOTSUP});
  return fs::real_path(path);
}

std::expected<std::unique_ptr<Env>, OsError> PosixEnv::open_directory(const std::string& path, LastLink last_link) {
  VORN_REFUSE_NUL(path);
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last_link == LastLink::follow ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(at(), path.c_str(), flags));
  if (!fd) {
    // Saved first, since the fstatat below may overwrite errno.
    const int code = errno;
    // Linux reports a refused link to a directory as "not a directory"; it is
    // a link, as every other refusal of one reads.
    struct stat status;
    // Only a name that is itself a link becomes ELOOP; a real non-directory keeps ENOTDIR.
    if (code == ENOTDIR && last_link == LastLink::refuse &&
        ::fstatat(at(), path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
      return Unexpected(OsError{ELOOP});
    }
    return Unexpected(OsError{code});
  }
  return std::make_unique<PosixEnv>(std::move(fd));
}

#undef VORN_REFUSE_NUL

Env& posix_env() {
  // A function-local static, built once on first use even when threads race, and shared by every
  // caller.
  static PosixEnv env;
  return env;
}

}  // namespace vorn::fs
