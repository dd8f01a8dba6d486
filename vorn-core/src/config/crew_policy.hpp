#pragma once
// `[crew]`: the clamp laid on every crew (scopes of file reads and writes,
// execution and network, a call budget, the generations it holds for); and
// `CrewBudgets`, the `budgets` table of one crew entry. Only read, held and
// written back here.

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

// `budgets` of a crew entry. Unknown keys are skipped; absent counts stay
// unset, an absent list is empty; nothing is checked beyond the types.
struct CrewBudgets {
  std::optional<std::uint32_t> max_attempts;
  std::optional<std::uint32_t> max_files_touched;
  std::optional<std::uint32_t> max_lines_changed;
  std::vector<std::string> require_human_review_on;

  friend bool operator==(const CrewBudgets&, const CrewBudgets&) = default;
};

const engine::Record<Caveats>& record_of(engine::Tag<Caveats>);
const engine::Record<CrewPolicyConfig>& record_of(engine::Tag<CrewPolicyConfig>);
const engine::Record<CrewBudgets>& record_of(engine::Tag<CrewBudgets>);

}  // namespace vorn::core::config
