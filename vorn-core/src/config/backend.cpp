/*
 * Builds the records for a `[[backends]]` entry and its nested provenance, and checks the rules
 * that span entries. check_backend_names collects the names in list order and passes them to
 * check_entry_names with two message builders: one for an unnamed entry, one for a repeated name.
 * check_backend_destinations reports the first entry that names both an endpoint and a model path.
 * Both checks work on entries already read.
 */
#include "vorn-core/src/config/backend.hpp"

#include <string>

#include "vorn-core/src/config/entry_names.hpp"

namespace vorn::core::config {

using engine::field;

namespace {

// This is the omit_when predicate: `slots` is written back only when it is not 1, so an entry read
// without it writes back without it.
bool is_one_slot(const std::uint64_t& slots) { return slots == 1; }

std::string backend_without_name(std::size_t position) {
  return "backend #" + std::to_string(position) +
         " has no name — every [[backends]] entry needs a unique `name` (selection, overrides, and card bindings "
         "are name-based)";
}

std::string backends_sharing_name(std::string_view name) {
  return "two backends share the name `" + std::string(name) +
         "` — backend selection is name-based everywhere (default_backend, $VORN_PROVIDER, --backend-*, card "
         "bindings), so a duplicate can activate the wrong card; rename one";
}

}  // namespace

const engine::Record<BackendProvenance>& record_of(engine::Tag<BackendProvenance>) {
  static const engine::Record<BackendProvenance> record{
      "BackendProvenance", engine::UnknownKeys::skip,
      {
          field<&BackendProvenance::source>("source"),
          field<&BackendProvenance::probed>("probed"),
          field<&BackendProvenance::derived_serving>("derived_serving"),
      }};
  return record;
}

const engine::Record<BackendConfig>& record_of(engine::Tag<BackendConfig>) {
  static const engine::Record<BackendConfig> record{
      "BackendConfig", engine::UnknownKeys::skip,
      {
          field<&BackendConfig::name>("name"),
          field<&BackendConfig::endpoint>("endpoint"),
          field<&BackendConfig::slots, engine::NonzeroUsize>("slots").omit_when(&is_one_slot),
          field<&BackendConfig::model>("model"),
          field<&BackendConfig::model_path>("model_path"),
          field<&BackendConfig::tiers>("tiers"),
          field<&BackendConfig::kind>("kind"),
          field<&BackendConfig::api>("api"),
          field<&BackendConfig::api_key_file>("api_key_file"),
          field<&BackendConfig::api_key_env>("api_key_env"),
          field<&BackendConfig::serving>("serving"),
          field<&BackendConfig::managed>("managed"),
          field<&BackendConfig::engine>("engine"),
          field<&BackendConfig::host>("host"),
          field<&BackendConfig::coexist>("coexist"),
          field<&BackendConfig::ram_gib>("ram_gib"),
          field<&BackendConfig::card>("card"),
          field<&BackendConfig::capability>("capability"),
          field<&BackendConfig::provenance>("provenance"),
      }};
  return record;
}

std::optional<std::string> check_backend_names(std::span<const BackendConfig> backends) {
  // The names are views into the entries' own strings, so they stay valid only while the span's
  // backends do. Reserving up front avoids reallocation while collecting.
  std::vector<std::string_view> names;
  names.reserve(backends.size());
  for (const BackendConfig& backend : backends) names.push_back(backend.name);
  return check_entry_names(names, {&backend_without_name, &backends_sharing_name});
}

bool has_two_destinations(const BackendConfig& backend) {
  // An empty model path counts as none. Endpoint "e" with model_path "" gives false, with
  // model_path "m" gives true; an empty endpoint gives false whatever the model path.
  return !backend.endpoint.empty() && backend.model_path && !backend.model_path->empty();
}

std::string two_destinations_message(std::string_view name) {
  return "backend `" + std::string(name) +
         "` declares BOTH an endpoint and a model_path — a backend has ONE destination; remove one";
}

std::optional<std::string> check_backend_destinations(std::span<const BackendConfig> backends) {
  // The loop stops at the first offending entry, so only one message is ever returned.
  for (const BackendConfig& backend : backends) {
    if (has_two_destinations(backend)) return two_destinations_message(backend.name);
  }
  // The result is nullopt when the list is empty or no entry has two destinations.
  return std::nullopt;
}

}  // namespace vorn::core::config
