#pragma once
// `[conversations]`: a maximum per workspace and a resume switch.

#include <cstdint>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Unknown keys are skipped; both keys are always written back.
struct ConversationsConfig {
  std::uint64_t max_per_workspace = 100;
  bool resume = false;

  friend bool operator==(const ConversationsConfig&, const ConversationsConfig&) = default;
};

const engine::Record<ConversationsConfig>& record_of(engine::Tag<ConversationsConfig>);

}  // namespace vorn::core::config
