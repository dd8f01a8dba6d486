#pragma once
// `[tools]`: bounds on the output of a tool call; and `[tool_exposure]`: how
// tools are offered to the model. Both are only read, kept and written back.

#include <cstdint>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// Unknown keys are skipped; no relation between the limits is checked and 0
// is accepted everywhere.
struct ToolsConfig {
  std::uint64_t max_output_tokens = 10000;
  std::uint64_t output_head_tokens = 1500;
  std::uint64_t output_cap_chars_per_token = 3;

  friend bool operator==(const ToolsConfig&, const ToolsConfig&) = default;
};

// Unknown keys are skipped. The budget share is a plain 16-bit number: values
// above 100 are kept as given.
struct ToolExposureConfig {
  ToolExposureProfile profile = ToolExposureProfile::full;
  std::uint16_t schema_budget_pct = 15;
  std::uint64_t max_initial_tools = 0;
  bool supports_dynamic_catalog = true;

  friend bool operator==(const ToolExposureConfig&, const ToolExposureConfig&) = default;
};

const engine::Record<ToolsConfig>& record_of(engine::Tag<ToolsConfig>);
const engine::Record<ToolExposureConfig>& record_of(engine::Tag<ToolExposureConfig>);

}  // namespace vorn::core::config
