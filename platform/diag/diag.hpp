#pragma once
// Structured diagnostic events: a target (the emitting module's path, such as
// "vorn_tools::patch"), a level, a message and named fields. The module
// installs no sink, so events go nowhere unless a host or a test captures them.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::diag {

enum class Level { error, warn, info, debug, trace };

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  std::string target;
  Level level;
  std::string message;
  std::vector<Field> fields;
};

using Sink = std::function<void(const Event&)>;

// Whether any sink is installed; lets emitters skip building fields.
bool enabled() noexcept;

// Hands the event to the installed sink, if any.
void emit(Event event);

inline void emit(std::string_view target, Level level, std::string message, std::vector<Field> fields = {}) {
  if (!enabled()) return;
  emit(Event{std::string(target), level, std::move(message), std::move(fields)});
}

// Installs `sink` for the life of the object (then the previous one returns).
class ScopedSink {
 public:
  explicit ScopedSink(Sink sink);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink previous_;
};

// Collects every event emitted while it lives, from any thread.
class Capture {
 public:
  Capture();
  std::vector<Event> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  ScopedSink sink_;
};

}  // namespace vorn::diag
