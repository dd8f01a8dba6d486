#pragma once
// The Env of the real file system, through POSIX calls. Every descriptor it
// opens is close-on-exec, so a child process never holds a lock file or a
// half-written file open. Relative paths are taken from its directory: the
// current directory for posix_env(), the opened directory for an Env made by
// open_directory (every call then goes through that directory's descriptor).

#include <fcntl.h>

#include "platform/fs/env.hpp"
#include "platform/fs/fd.hpp"

namespace vorn::fs {

class PosixEnv final : public Env {
 public:
  // Paths taken from the current directory.
  PosixEnv() = default;
  // Paths taken from the open directory `directory`.
  explicit PosixEnv(UniqueFd directory) : directory_(std::move(directory)) {}

  std::expected<FileStatus, OsError> status(const std::string& path, LastLink last_link = LastLink::follow) override;
  std::expected<void, ReadError> read_file(const std::string& path, const ReadOptions& options,
                                           std::string& out) override;
  std::expected<std::unique_ptr<WritableFile>, OsError> create_new_file(const std::string& path,
                                                                         mode_t mode) override;
  std::expected<void, OsError> rename_exclusive(const std::string& from, const std::string& to) override;
  std::expected<void, OsError> rename_replace(const std::string& from, const std::string& to) override;
  std::expected<void, OsError> remove_file(const std::string& path) override;
  std::expected<void, OsError> remove_unlocked_file(const std::string& path) override;
  std::expected<void, OsError> create_directories(const std::string& path, mode_t mode) override;
  std::expected<void, OsError> sync_directory(const std::string& path) override;
  std::expected<std::vector<std::string>, OsError> list_directory(const std::string& path,
                                                                  std::string_view prefix = {}) override;
  // The lock is flock's, which belongs to the open file: a child that
  // inherited the descriptor shares it. Releasing it therefore unlocks only in
  // the process that took it; any other process only closes its copy.
  std::expected<std::unique_ptr<FileLock>, OsError> lock_file(const std::string& path, mode_t mode) override;
  std::expected<std::string, OsError> real_path(const std::string& path) override;
  std::expected<std::unique_ptr<Env>, OsError> open_directory(const std::string& path, LastLink last_link) override;

 private:
  int at() const { return directory_ ? directory_.get() : AT_FDCWD; }

  UniqueFd directory_;  // none: the current directory
};

// The process's PosixEnv for paths from the current directory; it holds no state.
Env& posix_env();

}  // namespace vorn::fs
