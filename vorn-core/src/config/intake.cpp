/*
 * Binds the eight members of IntakeConfig to keys of the same names in one record, built on the
 * first call and shared by every caller after that.
 */
#include "vorn-core/src/config/intake.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<IntakeConfig>& record_of(engine::Tag<IntakeConfig>) {
  // Skip applies only at this level. Keys inside the adjudicator table are judged by whatever
  // codec its BackendRef type uses.
  static const engine::Record<IntakeConfig> record{
      "IntakeConfig", engine::UnknownKeys::skip,
      {
          field<&IntakeConfig::action>("action"),
          field<&IntakeConfig::research>("research"),
          field<&IntakeConfig::explain>("explain"),
          field<&IntakeConfig::collaborative>("collaborative"),
          field<&IntakeConfig::direct_verbs>("direct_verbs"),
          field<&IntakeConfig::question_mark_disposition>("question_mark_disposition"),
          field<&IntakeConfig::adjudicate_decisions>("adjudicate_decisions"),
          field<&IntakeConfig::adjudicator>("adjudicator"),
      }};
  return record;
}

}  // namespace vorn::core::config
