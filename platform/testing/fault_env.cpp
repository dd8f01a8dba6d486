/*
 * Wraps an Env so that chosen calls fail on demand, counting every call by kind in a Faults record
 * shared through a shared_ptr by the Env, the files it creates and the directory Envs it opens.
 * Each operation first calls enter_call, which under the record's mutex raises that kind's count
 * and looks for a fault matching the new count. A match returns its error without reaching the
 * wrapped Env; otherwise the call is passed on. Faults are added with fail_call or fail_from and
 * removed with clear_faults, which leaves the counts as they are.
 */
#include "platform/testing/fault_env.hpp"

namespace vorn::fs {

// The state shared by a FaultEnv, its files and its directory Envs; it lives as long as the last
// of them holds it.
struct FaultEnv::Faults {
  struct Fault {
    // The call count at which the fault fires, counted from 1; without and_later a value of 0
    // never matches, since the count is already 1 at the first call.
    std::size_t nth;
    int code;
    // Set by fail_from: every call past nth fails too.
    bool and_later;
  };

  // Guards both arrays, since the Env, its files and its directory Envs may all enter calls on one
  // record.
  std::mutex mutex;
  std::array<std::size_t, kEnvCallKinds> calls{};
  // Faults of one kind stay in the order they were added, duplicates included; the first that
  // matches gives the error.
  std::array<std::vector<Fault>, kEnvCallKinds> faults;
};

namespace {

std::size_t index_of(EnvCall call) { return static_cast<std::size_t>(call); }

// Counts the call and returns the error it is to fail with, or OsError{0}.
OsError enter_call(FaultEnv::Faults& faults, EnvCall call) {
  const std::lock_guard guard(faults.mutex);
  // The count goes up before the faults are checked, failed calls included, so fail_call(sync, 3,
  // EIO) fails exactly the third sync whatever the first two returned.
  const std::size_t nth = ++faults.calls[index_of(call)];
  for (const FaultEnv::Faults::Fault& fault : faults.faults[index_of(call)]) {
    // Example: with fail_from(append, 2, ENOSPC), counts 2, 3, 4 and on all fail with ENOSPC while
    // count 1 passes.
    if (nth == fault.nth || (fault.and_later && nth > fault.nth)) return OsError{fault.code};
  }
  return OsError{0};
}

class FaultWritableFile final : public WritableFile {
 public:
  FaultWritableFile(std::shared_ptr<FaultEnv::Faults> faults, std::unique_ptr<WritableFile> file)
      : faults_(std::move(faults)), file_(std::move(file)) {}

  std::expected<void, OsError> append(std::string_view data) override {
    if (const OsError fault = enter_call(*faults_, EnvCall::append); fault.code != 0) {
      // As a write that runs out of room part way: the first half goes in.
      (void)file_->append(data.substr(0, data.size() / 2));
      return std::unexpected(fault);
    }
    return file_->append(data);
  }
  std::expected<void, OsError> sync() override {
    if (const OsError fault = enter_call(*faults_, EnvCall::sync); fault.code != 0) return std::unexpected(fault);
    return file_->sync();
  }
  std::expected<void, OsError> close() override {
    if (const OsError fault = enter_call(*faults_, EnvCall::close); fault.code != 0) return std::unexpected(fault);
    return file_->close();
  }
  std::expected<void, OsError> set_permissions(mode_t permissions) override {
    if (const OsError fault = enter_call(*faults_, EnvCall::set_permissions); fault.code != 0) return std::unexpected(fault);
    return file_->set_permissions(permissions);
  }
  std::expected<std::unique_ptr<FileLock>, OsError> lock() override {
    if (const OsError fault = enter_call(*faults_, EnvCall::lock); fault.code != 0) return std::unexpected(fault);
    return file_->lock();
  }

 private:
  std::shared_ptr<FaultEnv::Faults> faults_;
  std::unique_ptr<WritableFile> file_;
};

}  // namespace

// A top-level FaultEnv borrows base, which must outlive it, and starts a fresh record with no
// counts and no faults.
FaultEnv::FaultEnv(Env& base) : base_(base), faults_(std::make_shared<Faults>()) {}

FaultEnv::FaultEnv(std::unique_ptr<Env> owned, std::shared_ptr<Faults> faults)
    : owned_(std::move(owned)), base_(*owned_), faults_(std::move(faults)) {}

void FaultEnv::fail_call(EnvCall call, std::size_t nth, int code) {
  const std::lock_guard guard(faults_->mutex);
  faults_->faults[index_of(call)].push_back(Faults::Fault{nth, code, false});
}

void FaultEnv::fail_from(EnvCall call, std::size_t nth, int code) {
  const std::lock_guard guard(faults_->mutex);
  faults_->faults[index_of(call)].push_back(Faults::Fault{nth, code, true});
}

void FaultEnv::clear_faults() {
  const std::lock_guard guard(faults_->mutex);
  // Only the faults go; counts keep running, so an nth added later is still counted from this
  // Env's first call, not from now.
  for (auto& faults : faults_->faults) faults.clear();
}

std::size_t FaultEnv::calls(EnvCall call) const {
  const std::lock_guard guard(faults_->mutex);
  return faults_->calls[index_of(call)];
}

OsError FaultEnv::enter(EnvCall call) { return enter_call(*faults_, call); }

// Each operation: count it, fail it when a fault says so, else pass it on.
#define VORN_FAULT_POINT(call)                                         \
  if (const OsError fault = enter(call); fault.code != 0) {            \
    return std::unexpected(fault);                                     \
  }

std::expected<FileStatus, OsError> FaultEnv::status(const std::string& path, LastLink last_link) {
  VORN_FAULT_POINT(EnvCall::status);
  return base_.status(path, last_link);
}

std::expected<void, ReadError> FaultEnv::read_file(const std::string& path, const ReadOptions& options,
                                                   std::string& out) {
  if (const OsError fault = enter(EnvCall::read_file); fault.code != 0) {
    // A failed read reports an OS error carrying the fault's code, with ReadError's two other
    // fields set to zero.
    return std::unexpected(ReadError{ReadError::Kind::os, fault.code, 0, 0});
  }
  return base_.read_file(path, options, out);
}

std::expected<std::unique_ptr<WritableFile>, OsError> FaultEnv::create_new_file(const std::string& path,
                                                                                 mode_t mode) {
  VORN_FAULT_POINT(EnvCall::create_new_file);
  auto file = base_.create_new_file(path, mode);
  if (!file) return std::unexpected(file.error());
  // The file holds faults_ too, so its calls count against the same record and it may outlive this
  // Env.
  return std::make_unique<FaultWritableFile>(faults_, std::move(*file));
}

std::expected<void, OsError> FaultEnv::rename_exclusive(const std::string& from, const std::string& to) {
  VORN_FAULT_POINT(EnvCall::rename_exclusive);
  return base_.rename_exclusive(from, to);
}

std::expected<void, OsError> FaultEnv::rename_replace(const std::string& from, const std::string& to) {
  VORN_FAULT_POINT(EnvCall::rename_replace);
  return base_.rename_replace(from, to);
}

std::expected<void, OsError> FaultEnv::remove_file(const std::string& path) {
  VORN_FAULT_POINT(EnvCall::remove_file);
  return base_.remove_file(path);
}

std::expected<void, OsError> FaultEnv::remove_unlocked_file(const std::string& path) {
  VORN_FAULT_POINT(EnvCall::remove_unlocked_file);
  return base_.remove_unlocked_file(path);
}

std::expected<void, OsError> FaultEnv::create_directories(const std::string& path, mode_t mode) {
  VORN_FAULT_POINT(EnvCall::create_directories);
  return base_.create_directories(path, mode);
}

std::expected<void, OsError> FaultEnv::sync_directory(const std::string& path) {
  VORN_FAULT_POINT(EnvCall::sync_directory);
  return base_.sync_directory(path);
}

std::expected<std::vector<std::string>, OsError> FaultEnv::list_directory(const std::string& path,
                                                                          std::string_view prefix) {
  VORN_FAULT_POINT(EnvCall::list_directory);
  return base_.list_directory(path, prefix);
}

std::expected<std::unique_ptr<FileLock>, OsError> FaultEnv::lock_file(const std::string& path, mode_t mode) {
  VORN_FAULT_POINT(EnvCall::lock_file);
  return base_.lock_file(path, mode);
}

std::expected<std::string, OsError> FaultEnv::real_path(const std::string& path) {
  VORN_FAULT_POINT(EnvCall::real_path);
  return base_.real_path(path);
}

std::expected<std::unique_ptr<Env>, OsError> FaultEnv::open_directory(const std::string& path, LastLink last_link) {
  VORN_FAULT_POINT(EnvCall::open_directory);
  auto directory = base_.open_directory(path, last_link);
  if (!directory) return std::unexpected(directory.error());
  // Built with new because this constructor is private; the result owns the directory Env it
  // wraps.
  return std::unique_ptr<Env>(new FaultEnv(std::move(*directory), faults_));
}

#undef VORN_FAULT_POINT

}  // namespace vorn::fs
