#pragma once
// `[smart_harness]`: the journalled run harness as the agent uses it: on or
// off, where its frame store lives, the backend, device and model serving it,
// the adjudication settings, and the nine budgets of a harness session (named
// and defaulted like the budgets of the session contract). The module only
// reads, holds and writes these values; a harness run takes its contract
// from its own JSON text.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn-core/src/config/adjudication.hpp"
#include "vorn-core/src/config/backend_ref.hpp"
#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Refuses unknown keys. The budgets are not checked beyond their type.
struct SmartHarnessConfig {
  bool enabled = false;
  std::optional<std::string> frame_dir;
  std::optional<BackendRef> backend;
  std::optional<std::string> device;
  std::optional<std::string> model;
  std::optional<std::string> model_path;
  AdjudicationSettings adjudication = adjudication_protocol_defaults();
  std::uint64_t max_catalog_entries = 64;
  std::uint64_t max_fetched_bytes = 4 * 1024 * 1024;
  std::uint64_t max_dereferences = 32;
  std::uint64_t max_navigation_calls = 8;
  std::uint64_t max_retries = 2;
  std::uint64_t max_elapsed_ms = 30000;
  std::uint64_t max_history_nodes = 100000;
  std::uint64_t max_record_bytes = 64 * 1024 * 1024;
  std::uint64_t max_slice_bytes = 16 * 1024;

  friend bool operator==(const SmartHarnessConfig&, const SmartHarnessConfig&) = default;
};

const engine::Record<SmartHarnessConfig>& record_of(engine::Tag<SmartHarnessConfig>);

}  // namespace vorn::core::config
