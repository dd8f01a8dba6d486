#pragma once
// `[intake]`: word lists and settings with which the host sorts an
// operator's request, and the backend that adjudicates its decisions. Only
// read, held and written back here: no value is compared against any words.

#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/backend_ref.hpp"
#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Unknown keys are skipped (while `adjudicator`, a BackendRef, refuses its
// own). No key has a default: an absent key differs from an empty list or
// from false. The lists keep file order, repeats and empty texts.
struct IntakeConfig {
  std::optional<std::vector<std::string>> action;
  std::optional<std::vector<std::string>> research;
  std::optional<std::vector<std::string>> explain;
  std::optional<std::vector<std::string>> collaborative;
  std::optional<std::vector<std::string>> direct_verbs;
  std::optional<std::string> question_mark_disposition;
  std::optional<bool> adjudicate_decisions;
  std::optional<BackendRef> adjudicator;

  friend bool operator==(const IntakeConfig&, const IntakeConfig&) = default;
};

const engine::Record<IntakeConfig>& record_of(engine::Tag<IntakeConfig>);

}  // namespace vorn::core::config
