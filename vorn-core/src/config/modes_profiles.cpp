/*
 * Records for the mode and profile sections: three flat ones (ModeConfig, VerifyGateKnobs,
 * RetryKnobs) and ProfileConfig, which nests the last two as optional tables. Each is a
 * function-local static built on first call and shared by every read and write-back.
 */
#include "vorn-core/src/config/modes_profiles.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<ModeConfig>& record_of(engine::Tag<ModeConfig>) {
  static const engine::Record<ModeConfig> record{
      "ModeConfig", engine::UnknownKeys::skip,
      {
          field<&ModeConfig::skill>("skill"),
          field<&ModeConfig::preset>("preset"),
          field<&ModeConfig::framing>("framing"),
      }};
  return record;
}

// None of the knob keys is required, so a key that is left out keeps the struct's member default:
// exact surface match and the revert_retry tier, or two retries below.
const engine::Record<VerifyGateKnobs>& record_of(engine::Tag<VerifyGateKnobs>) {
  static const engine::Record<VerifyGateKnobs> record{
      "VerifyGateKnobs", engine::UnknownKeys::skip,
      {
          field<&VerifyGateKnobs::surface_match>("surface_match"),
          field<&VerifyGateKnobs::tier>("tier"),
      }};
  return record;
}

const engine::Record<RetryKnobs>& record_of(engine::Tag<RetryKnobs>) {
  static const engine::Record<RetryKnobs> record{
      "RetryKnobs", engine::UnknownKeys::skip,
      {
          field<&RetryKnobs::max_retries>("max_retries"),
      }};
  return record;
}

// `verify_gate` and `retry` are read and written with the two records above. `techniques` is
// dropped from write-back only when the vector is empty.
const engine::Record<ProfileConfig>& record_of(engine::Tag<ProfileConfig>) {
  static const engine::Record<ProfileConfig> record{
      "ProfileConfig", engine::UnknownKeys::skip,
      {
          field<&ProfileConfig::techniques>("techniques").omit_when_empty(),
          field<&ProfileConfig::verify_gate>("verify_gate"),
          field<&ProfileConfig::retry>("retry"),
      }};
  return record;
}

}  // namespace vorn::core::config
