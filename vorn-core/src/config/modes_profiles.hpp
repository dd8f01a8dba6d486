#pragma once
// `[modes.<name>]`: a skill, a preset and a framing named by text; and
// `[profiles.<name>]`: technique names with the knobs of a verify gate and of
// retries. Only read, held and written back here: no name is checked against
// another section.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// Unknown keys are skipped in all four records below.
struct ModeConfig {
  std::optional<std::string> skill;
  std::optional<std::string> preset;
  std::optional<std::string> framing;

  friend bool operator==(const ModeConfig&, const ModeConfig&) = default;
};

struct VerifyGateKnobs {
  SurfaceMatch surface_match = SurfaceMatch::exact;
  VerifyGateTier tier = VerifyGateTier::revert_retry;

  friend bool operator==(const VerifyGateKnobs&, const VerifyGateKnobs&) = default;
};

struct RetryKnobs {
  std::uint32_t max_retries = 2;

  friend bool operator==(const RetryKnobs&, const RetryKnobs&) = default;
};

// An empty `verify_gate` or `retry` table is a present record with its
// defaults; `techniques` is written back only when it holds names.
struct ProfileConfig {
  std::vector<std::string> techniques;
  std::optional<VerifyGateKnobs> verify_gate;
  std::optional<RetryKnobs> retry;

  friend bool operator==(const ProfileConfig&, const ProfileConfig&) = default;
};

const engine::Record<ModeConfig>& record_of(engine::Tag<ModeConfig>);
const engine::Record<VerifyGateKnobs>& record_of(engine::Tag<VerifyGateKnobs>);
const engine::Record<RetryKnobs>& record_of(engine::Tag<RetryKnobs>);
const engine::Record<ProfileConfig>& record_of(engine::Tag<ProfileConfig>);

}  // namespace vorn::core::config
