#pragma once
// `[crew]`: the clamp laid on every crew (scopes of file reads and writes,
// execution and network, a call budget, the generations it holds for). Only
// read, held and written back here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// `crew.clamp`. Unknown keys are skipped; once a clamp is given all six keys
// are required ("missing field `{}`", the first in order). A value-initialised
// Caveats is the open clamp: every scope "all", calls "unlimited".
struct Caveats {
  CaveatScope fs_read = ScopeAll{};
  CaveatScope fs_write = ScopeAll{};
  CaveatScope exec = ScopeAll{};
  CaveatScope net = ScopeAll{};
  MaxCalls max_calls = CallsUnlimited{};
  GenerationScope valid_for_generation = ScopeAll{};

  friend bool operator==(const Caveats&, const Caveats&) = default;
};

// Unknown keys are skipped; without `clamp` the clamp is the open one.
struct CrewPolicyConfig {
  Caveats clamp;

  friend bool operator==(const CrewPolicyConfig&, const CrewPolicyConfig&) = default;
};

const engine::Record<Caveats>& record_of(engine::Tag<Caveats>);
const engine::Record<CrewPolicyConfig>& record_of(engine::Tag<CrewPolicyConfig>);

}  // namespace vorn::core::config
