#pragma once
// `[initiative]`: how long the agent keeps at a task by itself: a default
// level, a level per named family, a round count per level, and the round
// counts after which a run without progress is steered and stopped. Only
// read, held and written back here (the loader installs a copy as a
// process-wide setting).

#include <cstdint>
#include <optional>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// `initiative.rounds`: a round count per level. Unknown keys (another level's
// old name among them) are skipped; each absent key keeps its own default.
struct InitiativeRounds {
  std::uint64_t patient = 12;
  std::uint64_t measured = 3;
  std::uint64_t decisive = 2;
  std::uint64_t eager = 1;

  friend bool operator==(const InitiativeRounds&, const InitiativeRounds&) = default;
};

// `initiative.no_progress`. No order between the two is required.
struct NoProgressRounds {
  std::uint64_t steer_after = 8;
  std::uint64_t stop_after = 12;

  friend bool operator==(const NoProgressRounds&, const NoProgressRounds&) = default;
};

// Unknown keys are skipped. `default_level` is the key `default`; the family
// map is written back even when empty.
struct InitiativeConfig {
  std::optional<InitiativeLevel> default_level;
  engine::NamedMap<InitiativeLevel> families;
  InitiativeRounds rounds;
  NoProgressRounds no_progress;

  friend bool operator==(const InitiativeConfig&, const InitiativeConfig&) = default;
};

const engine::Record<InitiativeRounds>& record_of(engine::Tag<InitiativeRounds>);
const engine::Record<NoProgressRounds>& record_of(engine::Tag<NoProgressRounds>);
const engine::Record<InitiativeConfig>& record_of(engine::Tag<InitiativeConfig>);

}  // namespace vorn::core::config
