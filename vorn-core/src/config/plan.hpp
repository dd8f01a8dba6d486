#pragma once
// `[plan]`: edits to what a plan prunes, by name.

#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// `plan.prune`. Unknown keys are skipped; written back with all four keys.
struct PlanPruneConfig {
  bool disabled = false;
  std::vector<std::string> add_inspect;
  std::vector<std::string> add_gate;
  std::vector<std::string> remove;

  friend bool operator==(const PlanPruneConfig&, const PlanPruneConfig&) = default;
};

// Unknown keys are skipped; an absent `prune` is the default one.
struct PlanConfig {
  PlanPruneConfig prune;

  friend bool operator==(const PlanConfig&, const PlanConfig&) = default;
};

const engine::Record<PlanPruneConfig>& record_of(engine::Tag<PlanPruneConfig>);
const engine::Record<PlanConfig>& record_of(engine::Tag<PlanConfig>);

}  // namespace vorn::core::config
