#pragma once
// `[agents]`: whether agents are enabled, and an optional path for them.
// Always present in a configuration; a project file may set it.

#include <optional>
#include <string>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Unknown keys are skipped.
struct AgentsConfig {
  bool enabled = true;
  std::optional<std::string> path;

  friend bool operator==(const AgentsConfig&, const AgentsConfig&) = default;
};

const engine::Record<AgentsConfig>& record_of(engine::Tag<AgentsConfig>);

}  // namespace vorn::core::config
