/*
 * Records for `[tools]` and `[tool_exposure]`. Both skip unknown keys and require none, so a
 * missing key keeps the struct default.
 */
#include "vorn-core/src/config/tools.hpp"

namespace vorn::core::config {

using engine::field;
using engine::Usize;

// All three output limits go through the Usize codec. Nothing here compares them, so a head larger
// than the maximum reads as given.
const engine::Record<ToolsConfig>& record_of(engine::Tag<ToolsConfig>) {
  static const engine::Record<ToolsConfig> record{
      "ToolsConfig", engine::UnknownKeys::skip,
      {
          field<&ToolsConfig::max_output_tokens, Usize>("max_output_tokens"),
          field<&ToolsConfig::output_head_tokens, Usize>("output_head_tokens"),
          field<&ToolsConfig::output_cap_chars_per_token, Usize>("output_cap_chars_per_token"),
      }};
  return record;
}

// `schema_budget_pct` uses the default codec for its 16-bit type, while `max_initial_tools` uses
// Usize. Missing keys keep the defaults: full profile, 15, 0 and true.
const engine::Record<ToolExposureConfig>& record_of(engine::Tag<ToolExposureConfig>) {
  static const engine::Record<ToolExposureConfig> record{
      "ToolExposureConfig", engine::UnknownKeys::skip,
      {
          field<&ToolExposureConfig::profile>("profile"),
          field<&ToolExposureConfig::schema_budget_pct>("schema_budget_pct"),
          field<&ToolExposureConfig::max_initial_tools, Usize>("max_initial_tools"),
          field<&ToolExposureConfig::supports_dynamic_catalog>("supports_dynamic_catalog"),
      }};
  return record;
}

}  // namespace vorn::core::config
