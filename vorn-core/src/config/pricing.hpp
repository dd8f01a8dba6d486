#pragma once
// `[pricing]`: per-model price overrides, in US dollars per 1000 tokens.
// Only read, held and written back here: nothing looks a model up in it or
// computes a cost.

#include <string>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Both rates are required; an integer reads as the nearest float; any
// number is accepted (negative, infinite, NaN). Unknown keys are skipped.
struct ModelRate {
  double input_usd_per_1k = 0;
  double output_usd_per_1k = 0;

  friend bool operator==(const ModelRate&, const ModelRate&) = default;
};

// Unknown keys are skipped. The overrides are keyed by model name, one rate
// per name, held (and written back) in byte order of the names; without
// overrides the section is written back as an empty table.
struct PricingConfig {
  engine::NamedMap<ModelRate> overrides;

  friend bool operator==(const PricingConfig&, const PricingConfig&) = default;
};

const engine::Record<ModelRate>& record_of(engine::Tag<ModelRate>);
const engine::Record<PricingConfig>& record_of(engine::Tag<PricingConfig>);

}  // namespace vorn::core::config
