/*
 * Records for `[plan]` and its nested `prune` table. PlanConfig's single field is read with the
 * PlanPruneConfig record, so both levels skip unknown keys.
 */
#include "vorn-core/src/config/plan.hpp"

namespace vorn::core::config {

using engine::field;

// No key is required and none is marked omit_when_empty. Write-back therefore emits all four keys,
// even with `disabled` false and every list empty.
const engine::Record<PlanPruneConfig>& record_of(engine::Tag<PlanPruneConfig>) {
  static const engine::Record<PlanPruneConfig> record{
      "PlanPruneConfig", engine::UnknownKeys::skip,
      {
          field<&PlanPruneConfig::disabled>("disabled"),
          field<&PlanPruneConfig::add_inspect>("add_inspect"),
          field<&PlanPruneConfig::add_gate>("add_gate"),
          field<&PlanPruneConfig::remove>("remove"),
      }};
  return record;
}

const engine::Record<PlanConfig>& record_of(engine::Tag<PlanConfig>) {
  static const engine::Record<PlanConfig> record{
      "PlanConfig", engine::UnknownKeys::skip,
      {
          field<&PlanConfig::prune>("prune"),
      }};
  return record;
}

}  // namespace vorn::core::config
