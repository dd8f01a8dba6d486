#pragma once
// `[lifecycle]`: one command for each phase of a project's lifecycle. The
// commands are opaque strings, held byte for byte; nothing here splits or
// runs them.

#include <optional>
#include <string>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Refuses unknown keys; a command is written back only when set. An empty
// command is set, and differs from an unset one.
struct PhaseCommands {
  std::optional<std::string> setup;
  std::optional<std::string> format;
  std::optional<std::string> lint;
  std::optional<std::string> test;
  std::optional<std::string> check;
  std::optional<std::string> clean;

  friend bool operator==(const PhaseCommands&, const PhaseCommands&) = default;
};

const engine::Record<PhaseCommands>& record_of(engine::Tag<PhaseCommands>);

}  // namespace vorn::core::config
