/*
 * Builds the key tables of the crew clamp once each. CrewPolicyConfig holds one Caveats under the
 * key clamp, and both tables skip unknown keys.
 */
#include "vorn-core/src/config/crew_policy.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<Caveats>& record_of(engine::Tag<Caveats>) {
  // All six caveats are required. A clamp table that names only some of them fails the read
  // instead of filling the rest in as open.
  static const engine::Record<Caveats> record{
      "Caveats", engine::UnknownKeys::skip,
      {
          field<&Caveats::fs_read>("fs_read").required(),
          field<&Caveats::fs_write>("fs_write").required(),
          field<&Caveats::exec>("exec").required(),
          field<&Caveats::net>("net").required(),
          field<&Caveats::max_calls>("max_calls").required(),
          field<&Caveats::valid_for_generation>("valid_for_generation").required(),
      }};
  return record;
}

const engine::Record<CrewPolicyConfig>& record_of(engine::Tag<CrewPolicyConfig>) {
  // clamp is not marked required. When it is absent, the member keeps its default open Caveats.
  static const engine::Record<CrewPolicyConfig> record{
      "CrewPolicyConfig", engine::UnknownKeys::skip,
      {
          field<&CrewPolicyConfig::clamp>("clamp"),
      }};
  return record;
}

}  // namespace vorn::core::config
