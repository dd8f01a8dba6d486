#pragma once
// The lock that keeps two processes from rewriting one configuration file at
// once. Holding it means owning the file "<config>.lock", which holds one
// record "{pid}:{token}\n" naming the owner.
//
// - Taking it creates the lock file atomically: a flushed temporary file
//   "<lock>.{token}.tmp" is hard-linked to the lock name (or, where hard links
//   fail, the lock file is created exclusively), so the record is complete
//   before anyone can see the name.
// - A waiting process polls every 20 ms, at most 100 times (about 2 s). Only
//   the holder of a flock on "<lock>.reclaim" may judge whether the owner is
//   gone and remove its lock file, so two waiters never remove each other's
//   lock. Gone means: a pid that no process carries (EPERM from kill counts as
//   alive), a pid above 2^31-1, an empty file older than 200 ms (a crash
//   during the direct create) or an unreadable record older than 30 s.
// - Destroying the ConfigLock removes the lock file if it still carries this
//   lock's record; a lock someone reclaimed and retook is left alone.
// - It excludes processes, not threads, and is not re-entrant.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs/env.hpp"
#include "platform/fs/posix_env.hpp"
#include "vorn-core/src/error_chain.hpp"

namespace vorn::core::load {

// "<config path>.lock": the final name with ".lock" added, or ".lock" as a new
// component for a path without a final name. A name that is not UTF-8 is
// converted with replacement characters.
std::string config_lock_path(std::string_view config_path);

struct LockRecord {
  std::int64_t pid = 0;
  std::string token;
};

// "{pid}:{token}" with blanks around it: pid a decimal of at least 1 (a sign
// allowed), the token everything after the first colon, not empty.
std::optional<LockRecord> parse_lock_record(std::string_view text);

class ConfigLock {
 public:
  // Takes the lock at `lock_path`, creating missing directories and sweeping
  // temporary lock files older than 2 s. Failures: the system error of the
  // directory, the reclaim file or a stale lock's removal, or after 100 passes
  // "could not acquire {path} — another live process appears to be writing
  // it; try again (held by pid {pid})" (without the pid part when the record
  // cannot be read), or "... — permission denied; check the lock directory
  // permissions" when the lock file could not be created for lack of rights.
  // Every file operation goes through `env`, which must outlive the lock.
  static std::expected<ConfigLock, ErrorChain> acquire(const std::string& lock_path, fs::Env& env = fs::posix_env());

  ConfigLock(ConfigLock&& other) noexcept
      : env_(other.env_), lock_path_(std::move(other.lock_path_)), token_(std::move(other.token_)), pid_(other.pid_),
        held_(std::exchange(other.held_, false)) {}
  ConfigLock& operator=(ConfigLock&&) = delete;
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;
  ~ConfigLock();

  const std::string& lock_path() const { return lock_path_; }
  const std::string& token() const { return token_; }
  std::uint32_t pid() const { return pid_; }

 private:
  ConfigLock(fs::Env& env, std::string lock_path, std::string token, std::uint32_t pid)
      : env_(&env), lock_path_(std::move(lock_path)), token_(std::move(token)), pid_(pid) {}

  fs::Env* env_;
  std::string lock_path_;
  std::string token_;
  std::uint32_t pid_;
  bool held_ = true;
};

}  // namespace vorn::core::load
