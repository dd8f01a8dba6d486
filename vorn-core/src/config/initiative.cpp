/*
 * Builds the key tables of the three initiative records, each a function-local static created on
 * its first call and then returned by reference to every later read and write. All three skip keys
 * they do not list.
 */
#include "vorn-core/src/config/initiative.hpp"

namespace vorn::core::config {

using engine::field;
using engine::Usize;

const engine::Record<InitiativeRounds>& record_of(engine::Tag<InitiativeRounds>) {
  // Each round count names Usize as its codec instead of the default codec of its std::uint64_t
  // member.
  static const engine::Record<InitiativeRounds> record{
      "InitiativeRounds", engine::UnknownKeys::skip,
      {
          field<&InitiativeRounds::patient, Usize>("patient"),
          field<&InitiativeRounds::measured, Usize>("measured"),
          field<&InitiativeRounds::decisive, Usize>("decisive"),
          field<&InitiativeRounds::eager, Usize>("eager"),
      }};
  // A function-local static is initialised once, even when the first calls come at the same time,
  // so every caller shares this one record.
  return record;
}

const engine::Record<NoProgressRounds>& record_of(engine::Tag<NoProgressRounds>) {
  static const engine::Record<NoProgressRounds> record{
      "NoProgressRounds", engine::UnknownKeys::skip,
      {
          field<&NoProgressRounds::steer_after, Usize>("steer_after"),
          field<&NoProgressRounds::stop_after, Usize>("stop_after"),
      }};
  return record;
}

const engine::Record<InitiativeConfig>& record_of(engine::Tag<InitiativeConfig>) {
  // Fields given without a codec argument use the default codec of their member's type; the key
  // string, not the member's name, is what the file uses.
  static const engine::Record<InitiativeConfig> record{
      "InitiativeConfig", engine::UnknownKeys::skip,
      {
          field<&InitiativeConfig::default_level>("default"),
          field<&InitiativeConfig::families>("families"),
          field<&InitiativeConfig::rounds>("rounds"),
          field<&InitiativeConfig::no_progress>("no_progress"),
      }};
  return record;
}

}  // namespace vorn::core::config
