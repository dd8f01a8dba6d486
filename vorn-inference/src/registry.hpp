#pragma once
// The backend registry: an ordered, append-only list of backends behind a
// first-come, first-served task mutex, so registrations from any thread or
// loop land in one order. No step waits for anything while it holds the
// mutex.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/mutex.hpp"
#include "platform/runtime/task.hpp"
#include "vorn-inference/src/local_backend.hpp"

namespace vorn::inference {

struct BackendRegistry {
  rt::AsyncMutex mutex;
  std::vector<std::unique_ptr<const InferenceBackend>> entries;  // under `mutex`
};

using RegistryRecord = std::shared_ptr<BackendRegistry>;

rt::Task<void> register_backend(RegistryRecord registry, std::unique_ptr<const InferenceBackend> backend);
// The kind name of every entry, in registration order.
rt::Task<std::vector<std::string>> backend_names(RegistryRecord registry);
rt::Task<std::size_t> backend_count(RegistryRecord registry);

}  // namespace vorn::inference
