#pragma once
// `[[providers]]`: provider plug-ins that the host runs as subprocesses and
// selects by `name`. The module never runs the command; it reads the entries
// and hands them on in file order.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// `name`, `command` and `tiers` are required; `model` may be left out by key
// but, coming before `tiers`, not in the positional form. Unknown keys are
// skipped; emptiness and uniqueness of names are the loader's to check.
struct ProviderConfig {
  std::string name;
  std::string command;
  std::optional<std::string> model;
  std::vector<std::string> env_pass;
  std::vector<Tier> tiers;

  friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

const engine::Record<ProviderConfig>& record_of(engine::Tag<ProviderConfig>);

// The name rule over the assembled entries: the first entry without a name
// ("provider #{} has no name — …", counted from 1) or the first name met
// twice ("two providers share the name `{}` — …").
std::optional<std::string> check_provider_names(std::span<const ProviderConfig> providers);

}  // namespace vorn::core::config
