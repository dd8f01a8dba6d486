#include "vorn-core/src/config/providers.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<ProviderConfig>& record_of(engine::Tag<ProviderConfig>) {
  static const engine::Record<ProviderConfig> record{
      "ProviderConfig", engine::UnknownKeys::skip,
      {
          field<&ProviderConfig::name>("name").required(),
          field<&ProviderConfig::command>("command").required(),
          field<&ProviderConfig::model>("model").required_in_array(),
          field<&ProviderConfig::env_pass>("env_pass"),
          field<&ProviderConfig::tiers>("tiers").required(),
      }};
  return record;
}

}  // namespace vorn::core::config
