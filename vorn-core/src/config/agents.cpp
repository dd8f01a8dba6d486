/*
 * Builds the record through which `[agents]` is read and written: `enabled` and `path`, neither of
 * them required.
 */
#include "vorn-core/src/config/agents.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<AgentsConfig>& record_of(engine::Tag<AgentsConfig>) {
  static const engine::Record<AgentsConfig> record{
      "AgentsConfig", engine::UnknownKeys::skip,
      {
          field<&AgentsConfig::enabled>("enabled"),
          field<&AgentsConfig::path>("path"),
      }};
  return record;
}

}  // namespace vorn::core::config
