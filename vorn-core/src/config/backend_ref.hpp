#pragma once
// `BackendRef`: a reference to a model backend by endpoint, model, backend
// kind and the source of its API key; held by `smart_harness.backend` and
// `intake.adjudicator`. Nothing in it is checked against the backends, and
// the key's variable or file is never looked at here.

#include <optional>
#include <string>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// Refuses unknown keys. An empty table is a reference with nothing set,
// which differs from no reference at all.
struct BackendRef {
  std::optional<std::string> endpoint;
  std::optional<std::string> model;
  std::optional<BackendKind> kind;
  std::optional<std::string> api_key_env;
  std::optional<std::string> api_key_file;

  friend bool operator==(const BackendRef&, const BackendRef&) = default;
};

const engine::Record<BackendRef>& record_of(engine::Tag<BackendRef>);

}  // namespace vorn::core::config
