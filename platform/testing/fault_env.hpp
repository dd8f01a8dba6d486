#pragma once
// An Env for tests that wraps another and makes chosen calls fail: the Nth
// call of one operation, or that call and every later one. A failed call
// returns the chosen error number without reaching the wrapped Env, except
// that a failed append writes the first half of its data first, as a write
// that runs out of room part way does. Every call is counted, so a test can
// also check which operations ran and how often. An Env it makes with
// open_directory wraps the wrapped Env's directory and shares the counts and
// faults: the Nth call is counted across both.

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fs/env.hpp"

namespace vorn::fs {

enum class EnvCall {
  status,
  read_file,
  create_new_file,
  append,  // WritableFile::append of a file this Env created
  sync,    // WritableFile::sync
  close,   // WritableFile::close
  set_permissions,  // WritableFile::set_permissions
  lock,             // WritableFile::lock
  rename_exclusive,
  rename_replace,
  remove_file,
  remove_unlocked_file,
  create_directories,
  sync_directory,
  list_directory,
  lock_file,
  real_path,
  open_directory,
};
inline constexpr std::size_t kEnvCallKinds = static_cast<std::size_t>(EnvCall::open_directory) + 1;

class FaultEnv final : public Env {
 public:
  explicit FaultEnv(Env& base);

  // The `nth` call of `call` (counting from 1 over this Env's life) fails
  // with `code`.
  void fail_call(EnvCall call, std::size_t nth, int code);
  // The `nth` call of `call` and every later one fail with `code`.
  void fail_from(EnvCall call, std::size_t nth, int code);
  void clear_faults();
  // The calls of `call` made so far, failed ones included.
  std::size_t calls(EnvCall call) const;

  // Counts the call and returns the error it is to fail with, or OsError{0}.
  OsError enter(EnvCall call);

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

  struct Faults;

 private:
  FaultEnv(std::unique_ptr<Env> owned, std::shared_ptr<Faults> faults);

  std::unique_ptr<Env> owned_;  // the wrapped directory Env of one made by open_directory
  Env& base_;
  std::shared_ptr<Faults> faults_;
};

}  // namespace vorn::fs
