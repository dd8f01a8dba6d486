#pragma once
// `[logs]`: how many session logs are kept, how large and how old they grow,
// and how many rotated logs stay.

#include <cstdint>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Unknown keys are skipped; all four keys are always written back.
struct LogConfig {
  std::uint64_t max_sessions = 7;
  std::uint64_t max_size_mb = 0;
  std::uint64_t max_age_days = 0;
  std::uint64_t keep_rotated = 3;

  friend bool operator==(const LogConfig&, const LogConfig&) = default;
};

const engine::Record<LogConfig>& record_of(engine::Tag<LogConfig>);

}  // namespace vorn::core::config
