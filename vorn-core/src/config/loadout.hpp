#pragma once
// `[loadouts.<name>]`, and the whole of one loadout drop-in file: a named set
// of choices (provider, model, kit, profile, role) and a few model settings.
// Nothing here checks that the names exist.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// `settings` of a loadout. Unknown keys are skipped; both keys are optional.
struct LoadoutSettings {
  std::optional<std::uint32_t> num_ctx;
  std::optional<std::string> framing;

  friend bool operator==(const LoadoutSettings&, const LoadoutSettings&) = default;
};

// Unknown keys are skipped; every key is optional, so an empty table is a
// loadout.
struct Loadout {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> kit;
  std::optional<std::string> profile;
  std::optional<std::string> role;
  std::optional<LoadoutSettings> settings;

  friend bool operator==(const Loadout&, const Loadout&) = default;
};

const engine::Record<LoadoutSettings>& record_of(engine::Tag<LoadoutSettings>);
const engine::Record<Loadout>& record_of(engine::Tag<Loadout>);

}  // namespace vorn::core::config
