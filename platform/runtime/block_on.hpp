#pragma once
// Runs a task on the runtime and waits for it on the calling thread: for tests
// and tools outside any event loop. An exception of the task is rethrown here.

#include <future>
#include <type_traits>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace vorn::rt {

template <class T>
T block_on(Task<T> task) {
  std::promise<T> promise;
  std::future<T> result = promise.get_future();
  auto body = [](Task<T> inner, std::promise<T>& out) -> Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(inner);
      out.set_value();
    } else {
      out.set_value(co_await std::move(inner));
    }
  };
  spawn(body(std::move(task), promise), [&promise](End end) {
    if (end.kind == End::Kind::panicked) promise.set_exception(end.panic);
  });
  return result.get();
}

}  // namespace vorn::rt
