#pragma once
// `[[backends]]`: one model backend per entry, selected everywhere by its
// `name`: its single destination (an HTTP endpoint, or the path of an
// embedded model artifact), the model it serves, the tiers it takes, the wire
// dialect it speaks and how it is hosted. The same record is one backend
// drop-in file. Reading checks types, words and the nested records only;
// checks across keys and entries are the loader's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml/read_error.hpp"
#include "vorn-core/src/config/capability.hpp"
#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// `provenance` of a backend entry: where its facts came from. Unknown keys
// are skipped.
struct BackendProvenance {
  std::optional<std::string> source;
  std::optional<std::string> probed;
  std::optional<bool> derived_serving;

  friend bool operator==(const BackendProvenance&, const BackendProvenance&) = default;
};

// Unknown keys are skipped and no key is required: an empty table is a valid
// entry with an empty name, no destination and one slot. An API key is never
// held here: `api_key_file` names a file, `api_key_env` a variable. Written
// back without `slots` when it is 1, and without the absent optional keys.
struct BackendConfig {
  std::string name;
  std::string endpoint;
  std::uint64_t slots = 1;
  std::optional<std::string> model;
  std::optional<std::string> model_path;
  std::vector<Tier> tiers;
  std::optional<BackendKind> kind;
  std::optional<OpenAiApi> api;
  std::optional<std::string> api_key_file;
  std::optional<std::string> api_key_env;
  std::optional<ServingMode> serving;
  std::optional<ManagedMode> managed;
  std::optional<BackendEngine> engine;
  std::optional<std::string> host;
  std::optional<bool> coexist;
  std::optional<double> ram_gib;
  std::optional<std::string> card;
  std::optional<Capability> capability;
  std::optional<BackendProvenance> provenance;

  friend bool operator==(const BackendConfig&, const BackendConfig&) = default;
};

const engine::Record<BackendProvenance>& record_of(engine::Tag<BackendProvenance>);
const engine::Record<BackendConfig>& record_of(engine::Tag<BackendConfig>);

// The name rule over the assembled entries, in their final order: the first
// entry without a name ("backend #{} has no name — …", counted from 1) or the
// first name met twice ("two backends share the name `{}` — …").
std::optional<std::string> check_backend_names(std::span<const BackendConfig> backends);

// Whether the entry names both an endpoint and a model path (an empty text
// counts as none): a backend has one destination.
bool has_two_destinations(const BackendConfig& backend);

// "backend `{name}` declares BOTH an endpoint and a model_path — a backend has
// ONE destination; remove one"
std::string two_destinations_message(std::string_view name);

// The first entry with two destinations, in list order, as its message.
std::optional<std::string> check_backend_destinations(std::span<const BackendConfig> backends);

}  // namespace vorn::core::config
