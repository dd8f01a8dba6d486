#include "vorn-core/src/load/config_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "platform/fs/file_ops.hpp"
#include "platform/fs/path.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/fs/read.hpp"
#include "platform/fs/write.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-core/src/load/unique_token.hpp"

namespace vorn::core::load {
namespace {

using Nanos = std::int64_t;

constexpr int kMaxPasses = 100;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr Nanos kLeftoverAge = 2'000'000'000;
constexpr Nanos kEmptyLockAge = 200'000'000;
constexpr Nanos kUnreadableLockAge = 30'000'000'000;
constexpr std::int64_t kMaxSignalPid = 2147483647;
constexpr std::string_view kLiveHolder = "another live process appears to be writing it; try again";

Nanos now_nanos() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanos(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Nanos mtime_nanos(const struct stat& status) {
  return Nanos(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

// The lock file's text, or nothing when it cannot be read as UTF-8 text.
std::optional<std::string> read_lock_text(const std::string& lock_path) {
  auto text = fs::read_regular_file(lock_path);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Removes temporary lock files that crashed acquisitions left behind.
void sweep_leftovers(const std::string& directory, std::string_view lock_name) {
  auto names = fs::posix_env().list_directory(directory);
  if (!names) return;
  const std::string prefix = std::string(lock_name) + ".";
  const Nanos now = now_nanos();
  for (const std::string& raw : *names) {
    const std::string name = text::decode_lossy(raw);
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    const std::string path = fs::join_path(directory, raw);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) continue;
    if (now - mtime_nanos(status) > kLeftoverAge) (void)::unlink(path.c_str());
  }
}

// Creates `path` exclusively holding `record`, flushed to stable storage.
std::expected<void, fs::OsError> write_new_file(const std::string& path, std::string_view record) {
  auto fd = fs::create_new_file_at(AT_FDCWD, path.c_str(), 0666);
  if (!fd) return std::unexpected(fd.error());
  if (auto written = fs::write_all(fd->get(), record); !written) return written;
  if (auto synced = fs::sync_fd(fd->get()); !synced) return synced;
  return fs::close_fd(std::move(*fd));
}

// One attempt to create the lock file.
std::expected<void, fs::OsError> try_create(const std::string& lock_path, const std::string& directory,
                                            std::string_view lock_name, std::string_view record) {
  const std::string temporary_name =
      lock_name.empty() ? fmt::format("lock.{}.tmp", unique_token()) : fmt::format("{}.{}.tmp", lock_name, unique_token());
  const std::string temporary = directory.empty() ? temporary_name : fs::join_path(directory, temporary_name);
  if (auto written = write_new_file(temporary, record); !written) {
    (void)::unlink(temporary.c_str());
    return written;
  }
  const bool linked = ::link(temporary.c_str(), lock_path.c_str()) == 0;
  const int link_error = errno;
  (void)::unlink(temporary.c_str());
  if (linked) return {};
  if (link_error == EEXIST) return std::unexpected(fs::OsError{EEXIST});
  // A file system without hard links: create the lock file itself. A crash
  // here can leave it empty or partial, which is why such files go stale.
  return write_new_file(lock_path, record);
}

bool pid_is_alive(std::int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Whether the lock file's owner is gone, judged at `now`.
bool lock_is_stale(const std::string& lock_path, std::string_view text, Nanos now) {
  if (const auto record = parse_lock_record(text)) {
    if (record->pid > kMaxSignalPid) return true;
    return !pid_is_alive(record->pid);
  }
  struct stat status {};
  if (::stat(lock_path.c_str(), &status) != 0) return false;
  const Nanos age = now - mtime_nanos(status);
  if (age < 0) return false;
  return age > (text.empty() ? kEmptyLockAge : kUnreadableLockAge);
}

ErrorChain give_up(const std::string& lock_path, bool permission_denied) {
  if (permission_denied) {
    return ErrorChain::message(
        fmt::format("could not acquire {} \u2014 permission denied; check the lock directory permissions", lock_path));
  }
  const auto text = read_lock_text(lock_path);
  const auto record = text ? parse_lock_record(*text) : std::nullopt;
  if (record) {
    return ErrorChain::message(fmt::format("could not acquire {} \u2014 {} (held by pid {})", lock_path, kLiveHolder, record->pid));
  }
  return ErrorChain::message(fmt::format("could not acquire {} \u2014 {}", lock_path, kLiveHolder));
}

}  // namespace

std::string config_lock_path(std::string_view config_path) {
  const auto name = fs::file_name(config_path);
  if (!name) return fs::join_path(config_path, ".lock");
  const std::string parent(fs::parent_path(config_path, fs::ParentRule::dot_is_no_component).value_or(""));
  return fs::join_path(parent, text::decode_lossy(*name) + ".lock");
}

std::optional<LockRecord> parse_lock_record(std::string_view text) {
  text = text::trim(text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = text.substr(0, colon);
  // One leading sign; from_chars takes the minus itself but not a plus.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  std::int64_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || pid < 1) return std::nullopt;
  std::string_view token = text.substr(colon + 1);
  if (token.empty()) return std::nullopt;
  return LockRecord{pid, std::string(token)};
}

std::expected<ConfigLock, ErrorChain> ConfigLock::acquire(const std::string& lock_path) {
  const std::string directory(fs::parent_path(lock_path, fs::ParentRule::dot_is_no_component).value_or(""));
  if (!directory.empty()) {
    if (auto created = fs::create_directories(directory, 0777); !created) return std::unexpected(ErrorChain::os(created.error()));
  }
  const std::string lock_name = fs::file_name(lock_path) ? text::decode_lossy(*fs::file_name(lock_path)) : "";
  if (!directory.empty() && !lock_name.empty()) sweep_leftovers(directory, lock_name);

  const auto pid = static_cast<std::uint32_t>(::getpid());
  std::string token = unique_token();
  const std::string record = fmt::format("{}:{}\n", pid, token);
  const std::string reclaim_path = lock_path + ".reclaim";

  int passes = 0;
  bool permission_denied = false;
  for (bool first = true;; first = false) {
    if (!first && passes == kMaxPasses) return std::unexpected(give_up(lock_path, permission_denied));
    auto created = try_create(lock_path, directory, lock_name, record);
    if (created) return ConfigLock(lock_path, std::move(token), pid);
    const int code = created.error().code;
    if (code == EEXIST) permission_denied = false;
    else if (code == EACCES || code == EPERM) permission_denied = true;
    else return std::unexpected(ErrorChain::os(created.error()));

    // Contention. The reclaim file's open and lock are one call; a failure to
    // open it ends the acquisition as a lock failure other than a held lock does.
    ++passes;
    auto reclaim = fs::posix_env().lock_file(reclaim_path, 0666);
    if (!reclaim) {
      if (reclaim.error().code != EWOULDBLOCK) return std::unexpected(ErrorChain::os(reclaim.error()));
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    const Nanos now = now_nanos();
    const auto text = read_lock_text(lock_path);
    if (!text || !lock_is_stale(lock_path, *text, now)) {
      reclaim->reset();
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    if (::unlink(lock_path.c_str()) != 0) {
      const fs::OsError error = fs::last_os_error();
      reclaim->reset();
      if (error.code != ENOENT) return std::unexpected(ErrorChain::os(error));
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    if (auto synced = fs::sync_parent_directory(lock_path); !synced) return std::unexpected(ErrorChain::os(synced.error()));
    // The lock is free: compete for it at once.
  }
}

ConfigLock::~ConfigLock() {
  if (!held_) return;
  const auto text = read_lock_text(lock_path_);
  const auto record = text ? parse_lock_record(*text) : std::nullopt;
  if (!record || record->pid != std::int64_t(pid_) || record->token != token_) return;
  (void)::unlink(lock_path_.c_str());
  (void)fs::sync_parent_directory(lock_path_);
}

}  // namespace vorn::core::load
