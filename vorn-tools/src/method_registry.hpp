#pragma once
// A registry of method handlers keyed by method name, guarded by a mutex that
// is held for map operations only, so callers run handlers after releasing it
// and a handler may use the same registry again. A failure while the mutex is
// held poisons the registry: every later operation reports PoisonedLock.

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/keyed_hash.hpp"

namespace vorn::tools {

struct PoisonedLock {
  static constexpr std::string_view display() { return "poisoned lock: another task failed inside"; }
};

template <class Handler>
class MethodRegistry {
 public:
  template <class T>
  using Result = std::expected<T, PoisonedLock>;

  // Stores `handler` under `method` (keeping the stored name when it is
  // already registered). Returns the handler it replaced, for the caller to
  // release once the mutex is free.
  Result<std::optional<Handler>> insert(std::string_view method, Handler handler) {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    auto [it, inserted] = handlers_.try_emplace(std::string(method), std::move(handler));
    if (inserted) return std::optional<Handler>();
    std::optional<Handler> replaced(std::move(it->second));
    it->second = std::move(handler);
    return replaced;
  }

  // A copy of the handler registered for `method`, if any.
  Result<std::optional<Handler>> find(std::string_view method) const {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    const auto it = handlers_.find(method);
    if (it == handlers_.end()) return std::optional<Handler>();
    return std::optional<Handler>(it->second);
  }

  // The registered names, in the map's (unpredictable) order.
  Result<std::vector<std::string>> methods() const {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    std::vector<std::string> names;
    names.reserve(handlers_.size());
    for (const auto& entry : handlers_) names.push_back(entry.first);
    return names;
  }

  Result<std::size_t> size() const {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    return handlers_.size();
  }

  // Calls `visit` on every handler unless the mutex is busy (then visits
  // nothing and returns 0): the garbage collector may run while this thread
  // holds the mutex, and must not wait for it.
  template <class Visit>
  int try_visit(Visit&& visit) const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    for (const auto& entry : handlers_) {
      if (const int stop = visit(entry.second); stop != 0) return stop;
    }
    return 0;
  }

  // Removes every handler and hands them to the caller, who releases them
  // once the mutex is free.
  std::vector<Handler> take_all() {
    std::vector<Handler> taken;
    std::lock_guard lock(mutex_);
    taken.reserve(handlers_.size());
    for (auto& entry : handlers_) taken.push_back(std::move(entry.second));
    handlers_.clear();
    return taken;
  }

 private:
  // Holds the mutex; poisons the registry when destroyed by an exception
  // that started while it was held.
  class Guard {
   public:
    explicit Guard(const MethodRegistry& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

   private:
    const MethodRegistry* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Result<Guard> lock() const {
    Guard guard(*this);
    if (poisoned_) return std::unexpected(PoisonedLock{});
    return guard;
  }

  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  std::unordered_map<std::string, Handler, text::KeyedHash, std::equal_to<>> handlers_;
};

}  // namespace vorn::tools
