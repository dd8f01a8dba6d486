#pragma once
// Runs a task on the runtime and waits for it on the calling thread, outside
// any event loop. An exception of the task is rethrown here.

#include <chrono>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace vorn::rt {

// Runs `task` on the runtime; the future holds its result.
template <class T>
std::future<T> start(Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  auto body = [](Task<T> inner, std::shared_ptr<std::promise<T>> out) -> Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(inner);
      out->set_value();
    } else {
      out->set_value(co_await std::move(inner));
    }
  };
  spawn(body(std::move(task), promise), [promise](End end) {
    if (end.kind == End::Kind::panicked) promise->set_exception(end.panic);
  });
  return result;
}

template <class T>
T block_on(Task<T> task) {
  return start(std::move(task)).get();
}

namespace testing {

// Moves `clock` on by `step` at a time until `result` is ready; returns how
// far it moved. Nothing a task does can end it before the clock reaches the
// task's deadline, so the distance moved is at least that deadline, however
// fast or slow this machine runs.
template <class T>
Clock::duration advance_until_ready(ManualClock& clock, std::future<T>& result, Clock::duration step) {
  Clock::duration moved{};
  while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    clock.advance(step);
    moved += step;
  }
  return moved;
}

// The same, but the clock moves only after a task has come to wait again
// (an alarm was set since the last step): for a task fed from outside, so
// that time passes only between the pieces it takes.
template <class T>
Clock::duration advance_per_wait(ManualClock& clock, std::future<T>& result, Clock::duration step) {
  Clock::duration moved{};
  std::uint64_t seen = 0;
  while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    const std::uint64_t set = clock.alarms_set();
    if (set == seen) continue;
    seen = set;
    clock.advance(step);
    moved += step;
  }
  return moved;
}

}  // namespace testing
}  // namespace vorn::rt
