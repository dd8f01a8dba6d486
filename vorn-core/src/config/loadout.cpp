/*
 * Builds the key tables of a loadout and of its nested settings table, each a function-local
 * static created on its first call. Both skip unknown keys, so a mistyped key at either level is
 * dropped without a report.
 */
#include "vorn-core/src/config/loadout.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<LoadoutSettings>& record_of(engine::Tag<LoadoutSettings>) {
  // num_ctx is a std::uint32_t, so the default codec for that type decides how a number outside
  // its range fails.
  static const engine::Record<LoadoutSettings> record{
      "LoadoutSettings", engine::UnknownKeys::skip,
      {
          field<&LoadoutSettings::num_ctx>("num_ctx"),
          field<&LoadoutSettings::framing>("framing"),
      }};
  return record;
}

const engine::Record<Loadout>& record_of(engine::Tag<Loadout>) {
  static const engine::Record<Loadout> record{
      "Loadout", engine::UnknownKeys::skip,
      {
          field<&Loadout::provider>("provider"),
          field<&Loadout::model>("model"),
          field<&Loadout::kit>("kit"),
          field<&Loadout::profile>("profile"),
          field<&Loadout::role>("role"),
          field<&Loadout::settings>("settings"),
      }};
  return record;
}

}  // namespace vorn::core::config
