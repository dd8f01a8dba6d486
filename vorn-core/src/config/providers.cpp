/*
 * Reads `[[providers]]` entries through a static record. Once the entries are assembled, it checks
 * their names with the shared entry-name rule, handing that rule the two message builders below
 * for a missing name and a repeated one.
 */
#include "vorn-core/src/config/providers.hpp"

#include <fmt/format.h>

#include "vorn-core/src/config/entry_names.hpp"

namespace vorn::core::config {

using engine::field;

namespace {

// Builds the missing-name message for the entry at `position`, the number that check_entry_names
// passes in.
std::string provider_without_name(std::size_t position) {
  return fmt::format("provider #{} has no name — every [[providers]] entry needs a unique `name` (selection is "
                     "name-based)",
                     position);
}

std::string providers_sharing_name(std::string_view name) {
  return fmt::format("two providers share the name `{}` — provider selection is name-based ($VORN_PROVIDER, "
                     "default_backend), so a duplicate can run the wrong one; rename one",
                     name);
}

}  // namespace

// Values in the positional form are matched by their place in this list. Reordering the fields,
// for instance moving `model` after `tiers`, changes what each position means.
const engine::Record<ProviderConfig>& record_of(engine::Tag<ProviderConfig>) {
  static const engine::Record<ProviderConfig> record{
      "ProviderConfig", engine::UnknownKeys::skip,
      {
          field<&ProviderConfig::name>("name").required(),
          field<&ProviderConfig::command>("command").required(),
          field<&ProviderConfig::model>("model").required_in_array(),
          field<&ProviderConfig::env_pass>("env_pass"),
          field<&ProviderConfig::tiers>("tiers").required(),
      }};
  return record;
}

// Collects views of every name in file order and lets check_entry_names report the first problem.
// The views point into `providers`, so the entries must outlive the call; reserve keeps the vector
// to one allocation.
std::optional<std::string> check_provider_names(std::span<const ProviderConfig> providers) {
  std::vector<std::string_view> names;
  names.reserve(providers.size());
  for (const ProviderConfig& provider : providers) names.push_back(provider.name);
  return check_entry_names(names, {&provider_without_name, &providers_sharing_name});
}

}  // namespace vorn::core::config
