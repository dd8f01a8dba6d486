#pragma once
// Backend probe records: small TOML files that other tooling leaves after
// probing a running model server, naming the configured backend they concern
// and what was found. Unlike a backend entry a probe record refuses every key
// it does not know, at the top level and in its provenance table. What a
// record may change on the backend it names is the loader's decision.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml/read_error.hpp"
#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// `provenance` of a probe record.
struct ProbeProvenanceV1 {
  std::optional<std::string> source;
  std::optional<std::string> probed;
  std::optional<bool> derived_serving;

  friend bool operator==(const ProbeProvenanceV1&, const ProbeProvenanceV1&) = default;
};

// Every key may be left out; `endpoint` is then the empty text.
struct ProbeRecordV1 {
  std::optional<std::string> name;
  std::string endpoint;
  std::optional<BackendKind> kind;
  std::optional<OpenAiApi> api;
  std::optional<ServingMode> serving;
  std::optional<std::string> model;
  std::vector<Tier> tiers;
  std::optional<BackendRecordKind> record;
  std::optional<ProbeProvenanceV1> provenance;

  friend bool operator==(const ProbeRecordV1&, const ProbeRecordV1&) = default;
};

const engine::Record<ProbeProvenanceV1>& record_of(engine::Tag<ProbeProvenanceV1>);
const engine::Record<ProbeRecordV1>& record_of(engine::Tag<ProbeRecordV1>);

}  // namespace vorn::core::config
