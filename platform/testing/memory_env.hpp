#pragma once
// An Env whose file system lives in memory, private to the object, for tests
// of code written against an Env. It has directories and regular
// files only (no links: LastLink changes nothing), its current directory is
// "/", and syncs do nothing. Permission bits are kept as given, without a
// umask, and not enforced. A file's contents belong to the file, not its
// name, as an inode's do: a WritableFile goes on writing the file it created
// after a rename, and a lock belongs to the file it was taken on. An Env made
// by open_directory shares the file system and takes relative paths from its
// directory.

#include <memory>
#include <string>

#include "platform/fs/env.hpp"

namespace vorn::fs {

class MemoryEnv final : public Env {
 public:
  MemoryEnv();
  ~MemoryEnv() override;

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
  std::expected<std::unique_ptr<FileLock>, OsError> lock_file(const std::string& path, mode_t mode) override;
  std::expected<std::string, OsError> real_path(const std::string& path) override;
  std::expected<std::unique_ptr<Env>, OsError> open_directory(const std::string& path, LastLink last_link) override;

  struct State;

 private:
  MemoryEnv(std::shared_ptr<State> state, std::string directory);

  std::shared_ptr<State> state_;
  std::string directory_;  // the canonical path relative paths start from
};

}  // namespace vorn::fs
