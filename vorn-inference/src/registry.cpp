/*
 * Three coroutines share one BackendRegistry, and each holds its task mutex for its whole body, so
 * a registration never interleaves with a read, and backend_names lists entries in the order they
 * were registered.
 */
#include "vorn-inference/src/registry.hpp"

namespace vorn::inference {

rt::Task<void> register_backend(RegistryRecord registry, std::unique_ptr<const InferenceBackend> backend) {
  auto guard = co_await registry->mutex.lock();
  registry->entries.push_back(std::move(backend));
}

rt::Task<std::vector<std::string>> backend_names(RegistryRecord registry) {
  auto guard = co_await registry->mutex.lock();
  std::vector<std::string> names;
  names.reserve(registry->entries.size());
  for (const auto& entry : registry->entries) names.emplace_back(entry->name());
  co_return names;
}

rt::Task<std::size_t> backend_count(RegistryRecord registry) {
  auto guard = co_await registry->mutex.lock();
  co_return registry->entries.size();
}

}  // namespace vorn::inference
