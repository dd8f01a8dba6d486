/*
 * Keeps one process-wide sink behind a shared mutex, plus an atomic flag that lets enabled and
 * emit return without locking when no sink is installed. ScopedSink swaps its sink in and keeps
 * the previous one, so nested scopes restore in reverse order.
 */
#include "platform/diag/diag.hpp"

#include <atomic>
#include <memory>
#include <shared_mutex>

namespace vorn::diag {
namespace {

struct Registry {
  std::shared_mutex mutex;
  Sink sink;
  std::atomic<bool> installed{false};
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

bool enabled() noexcept { return registry().installed.load(std::memory_order_acquire); }

void emit(Event event) {
  auto& reg = registry();
  if (!reg.installed.load(std::memory_order_acquire)) return;
  std::shared_lock lock(reg.mutex);
  // The flag may be stale by the time the lock is taken, so the sink is tested again under it.
  if (reg.sink) reg.sink(event);
}

ScopedSink::ScopedSink(Sink sink) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  previous_ = std::exchange(reg.sink, std::move(sink));
  // Installing an empty Sink clears the flag, the same as having none.
  reg.installed.store(static_cast<bool>(reg.sink), std::memory_order_release);
}

ScopedSink::~ScopedSink() {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  reg.sink = std::move(previous_);
  reg.installed.store(static_cast<bool>(reg.sink), std::memory_order_release);
}

// sink_ is the last member, so it installs after events_ exists and uninstalls before events_ is
// destroyed.
Capture::Capture()
    : sink_([this](const Event& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
      }) {}

std::vector<Event> Capture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace vorn::diag
