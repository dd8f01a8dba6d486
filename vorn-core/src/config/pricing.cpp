/*
 * Records for `[pricing]`: a map from model names to ModelRate, where each rate table must give
 * both prices or the read fails.
 */
#include "vorn-core/src/config/pricing.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<ModelRate>& record_of(engine::Tag<ModelRate>) {
  static const engine::Record<ModelRate> record{
      "ModelRate", engine::UnknownKeys::skip,
      {
          field<&ModelRate::input_usd_per_1k>("input_usd_per_1k").required(),
          field<&ModelRate::output_usd_per_1k>("output_usd_per_1k").required(),
      }};
  return record;
}

// omit_when_empty drops `overrides` on write-back when the map holds no names, which leaves
// `[pricing]` written as an empty table.
const engine::Record<PricingConfig>& record_of(engine::Tag<PricingConfig>) {
  static const engine::Record<PricingConfig> record{
      "PricingConfig", engine::UnknownKeys::skip,
      {
          field<&PricingConfig::overrides>("overrides").omit_when_empty(),
      }};
  return record;
}

}  // namespace vorn::core::config
