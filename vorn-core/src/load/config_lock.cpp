/*
 * Implements the config lock. acquire sweeps old temporary files once, then loops: each pass tries
 * to publish the record atomically, and on a held lock takes the reclaim flock without blocking,
 * judges the current owner with lock_is_stale, and removes a stale lock before retrying at once
 * without sleeping. The pid and token written in the record are kept in the ConfigLock, and the
 * destructor removes the lock file only while it still carries both.
 */
#include "vorn-core/src/load/config_lock.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "platform/fs/path.hpp"
#include "platform/fs/publish.hpp"
#include "platform/fs/write.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-core/src/load/unique_token.hpp"

namespace vorn::core::load {
namespace {

using Clock = std::chrono::system_clock;

// Counts contended attempts: after 100 failed creates the next pass gives up, so at most 100
// creates are tried.
constexpr int kMaxPasses = 100;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kLeftoverAge = std::chrono::seconds(2);
constexpr auto kEmptyLockAge = std::chrono::milliseconds(200);
constexpr auto kUnreadableLockAge = std::chrono::seconds(30);
// Larger pids are judged gone without calling kill, whose pid_t argument could not hold them.
constexpr std::int64_t kMaxSignalPid = 2147483647;
constexpr std::string_view kLiveHolder = "another live process appears to be writing it; try again";

// The lock file's text, or nothing when it cannot be read as UTF-8 text.
std::optional<std::string> read_lock_text(fs::Env& env, const std::string& lock_path) {
  std::string text;
  // A missing file and non-UTF-8 text both yield nothing; acquire then treats the lock as live and
  // waits.
  if (!env.read_file(lock_path, {}, text) || !text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Removes temporary lock files that crashed acquisitions left behind.
void sweep_leftovers(fs::Env& env, const std::string& directory, std::string_view lock_name) {
  auto names = env.list_directory(directory);
  if (!names) return;
  const std::string prefix = std::string(lock_name) + ".";
  const auto now = Clock::now();
  for (const std::string& raw : *names) {
    // Decoded only for the name test; the raw name builds the path, so a non-UTF-8 leftover is
    // still removed.
    const std::string name = text::decode_lossy(raw);
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    const std::string path = fs::join_path(directory, raw);
    const auto status = env.status(path, fs::LastLink::refuse);
    // Only leftovers older than 2 s go; a failed status or removal is ignored.
    if (status && now - status->modified > kLeftoverAge) (void)env.remove_file(path);
  }
}

// The record goes to a flushed temporary file first, which then takes the
// lock's name only if nothing carries it yet: nobody ever sees a partial record.
fs::PublishOptions record_file(std::string_view lock_name) {
  // The unique token keeps concurrent acquirers from sharing a temporary name; an empty lock name
  // falls back to the prefix "lock".
  const std::string token = unique_token();
  return fs::PublishOptions{
      .temporary = {.name = lock_name.empty() ? fmt::format("lock.{}.tmp", token)
                                              : fmt::format("{}.{}.tmp", lock_name, token)},
      .replace = false,
      .sync_file = true,
      .sync_directory = false,
  };
}

// Creates `path` exclusively holding `record`, flushed to stable storage.
std::expected<void, fs::OsError> write_new_file(fs::Env& env, const std::string& path, std::string_view record) {
  auto file = env.create_new_file(path, 0666);
  if (!file) return std::unexpected(file.error());
  if (auto written = (*file)->append(record); !written) return written;
  if (auto synced = (*file)->sync(); !synced) return synced;
  return (*file)->close();
}

// One attempt to create the lock file.
std::expected<void, fs::OsError> try_create(fs::Env& env, const std::string& lock_path, std::string_view lock_name,
                                            std::string_view record) {
  auto published = fs::publish_file(env, lock_path, record, record_file(lock_name));
  if (published) return {};
  const fs::PublishError& failure = published.error();
  // Only a rename-stage failure other than EEXIST falls back to the direct create; every other
  // failure goes to acquire, which classifies its code.
  if (failure.stage != fs::PublishError::Stage::rename || failure.error.code == EEXIST) {
    return std::unexpected(failure.error);
  }
  // A file system without hard links or exclusive renames: create the lock
  // file itself. A crash here can leave it empty or partial, which is why
  // such files go stale.
  return write_new_file(env, lock_path, record);
}

bool pid_is_alive(std::int64_t pid) {
  // Signal 0 delivers nothing and only checks existence; EPERM means the process exists under
  // another user. errno is read only when kill fails.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Whether the lock file's owner is gone, judged at `now`.
bool lock_is_stale(fs::Env& env, const std::string& lock_path, std::string_view text, Clock::time_point now) {
  // A parsable record is judged by its pid alone, whatever its age.
  if (const auto record = parse_lock_record(text)) {
    if (record->pid > kMaxSignalPid) return true;
    return !pid_is_alive(record->pid);
  }
  const auto status = env.status(lock_path);
  if (!status) return false;
  const auto age = now - status->modified;
  if (age < Clock::duration::zero()) return false;
  // A modification time in the future counts as live. An empty file 150 ms old is live and one 250
  // ms old is stale; unparsable text needs over 30 s.
  return text.empty() ? age > kEmptyLockAge : age > kUnreadableLockAge;
}

// permission_denied reflects only the most recent create failure, since an EEXIST clears it.
ErrorChain give_up(fs::Env& env, const std::string& lock_path, bool permission_denied) {
  if (permission_denied) {
    return ErrorChain::message(
        fmt::format("could not acquire {} \u2014 permission denied; check the lock directory permissions", lock_path));
  }
  const auto text = read_lock_text(env, lock_path);
  const auto record = text ? parse_lock_record(*text) : std::nullopt;
  if (record) {
    return ErrorChain::message(fmt::format("could not acquire {} \u2014 {} (held by pid {})", lock_path, kLiveHolder, record->pid));
  }
  return ErrorChain::message(fmt::format("could not acquire {} \u2014 {}", lock_path, kLiveHolder));
}

}  // namespace

// "/etc/vorn/config.toml" gives "/etc/vorn/config.toml.lock".
std::string config_lock_path(std::string_view config_path) {
  const auto name = fs::file_name(config_path);
  if (!name) return fs::join_path(config_path, ".lock");
  const std::string parent(fs::parent_path(config_path, fs::ParentRule::dot_is_no_component).value_or(""));
  return fs::join_path(parent, text::decode_lossy(*name) + ".lock");
}

std::optional<LockRecord> parse_lock_record(std::string_view text) {
  // " 42:abc\n" gives {42, "abc"}; "+42:x" gives 42; "+-4:x", "0:x" and "42:" are rejected.
  // Trimming the whole text also drops the token's trailing blanks.
  text = text::trim(text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = text.substr(0, colon);
  // One leading sign; from_chars takes the minus itself but not a plus.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    // from_chars would take the minus after the plus, so "+-" is rejected here.
    if (digits.starts_with('-')) return std::nullopt;
  }
  std::int64_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || pid < 1) return std::nullopt;
  std::string_view token = text.substr(colon + 1);
  if (token.empty()) return std::nullopt;
  return LockRecord{pid, std::string(token)};
}

std::expected<ConfigLock, ErrorChain> ConfigLock::acquire(const std::string& lock_path, fs::Env& env) {
  // Created first, so the temporary, reclaim and lock files all have a directory to live in.
  const std::string directory(fs::parent_path(lock_path, fs::ParentRule::dot_is_no_component).value_or(""));
  if (!directory.empty()) {
    if (auto created = env.create_directories(directory, 0777); !created) return std::unexpected(ErrorChain::os(created.error()));
  }
  const std::string lock_name = fs::file_name(lock_path) ? text::decode_lossy(*fs::file_name(lock_path)) : "";
  if (!directory.empty() && !lock_name.empty()) sweep_leftovers(env, directory, lock_name);

  // The pid written here is the one the destructor later compares with the parsed record.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  std::string token = unique_token();
  const std::string record = fmt::format("{}:{}\n", pid, token);
  const std::string reclaim_path = lock_path + ".reclaim";

  int passes = 0;
  bool permission_denied = false;
  for (bool first = true;; first = false) {
    if (!first && passes == kMaxPasses) return std::unexpected(give_up(env, lock_path, permission_denied));
    auto created = try_create(env, lock_path, lock_name, record);
    if (created) return ConfigLock(env, lock_path, std::move(token), pid);
    const int code = created.error().code;
    // Any code besides EEXIST, EACCES and EPERM ends the acquisition at once.
    if (code == EEXIST) permission_denied = false;
    else if (code == EACCES || code == EPERM) permission_denied = true;
    else return std::unexpected(ErrorChain::os(created.error()));

    // Contention. The reclaim file's open and lock are one call; a failure to
    // open it ends the acquisition as a lock failure other than a held lock does.
    ++passes;
    // Fails with EWOULDBLOCK while another waiter holds it; this process then polls again instead
    // of judging the lock.
    auto reclaim = env.lock_file(reclaim_path, 0666);
    if (!reclaim) {
      if (reclaim.error().code != EWOULDBLOCK) return std::unexpected(ErrorChain::os(reclaim.error()));
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    const auto now = Clock::now();
    const auto text = read_lock_text(env, lock_path);
    // A lock file that vanished reads as nothing and is waited on; the next pass's create then
    // finds the name free.
    if (!text || !lock_is_stale(env, lock_path, *text, now)) {
      // Released before sleeping so another waiter can take its turn to judge.
      reclaim->reset();
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    if (auto removed = env.remove_file(lock_path); !removed) {
      reclaim->reset();
      // ENOENT means another party removed the lock first; retry after a poll.
      if (removed.error().code != ENOENT) return std::unexpected(ErrorChain::os(removed.error()));
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    // The removal is made durable before competing; a failed sync ends the acquisition.
    if (auto synced = fs::sync_parent_directory(env, lock_path); !synced) return std::unexpected(ErrorChain::os(synced.error()));
    // The lock is free: compete for it at once.
  }
}

ConfigLock::~ConfigLock() {
  // A moved-from lock has held_ false and removes nothing.
  if (!held_) return;
  const auto text = read_lock_text(*env_, lock_path_);
  const auto record = text ? parse_lock_record(*text) : std::nullopt;
  // A lock reclaimed as stale and retaken by another process carries another record and is left
  // alone; removal and sync failures are ignored.
  if (!record || record->pid != std::int64_t(pid_) || record->token != token_) return;
  (void)env_->remove_file(lock_path_);
  (void)fs::sync_parent_directory(*env_, lock_path_);
}

}  // namespace vorn::core::load
