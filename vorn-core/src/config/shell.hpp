#pragma once
// `[shell]`: a Windows switch, the shell engine and the environment variables
// passed through. What they control belongs to the host.

#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// Unknown keys are skipped. No key has a default: an absent key differs from
// `windows_cmd = false` and from an empty `env_passthrough`, which keeps file
// order, repeats and empty strings.
struct ShellConfig {
  std::optional<bool> windows_cmd;
  std::optional<ShellEngine> engine;
  std::optional<std::vector<std::string>> env_passthrough;

  friend bool operator==(const ShellConfig&, const ShellConfig&) = default;
};

const engine::Record<ShellConfig>& record_of(engine::Tag<ShellConfig>);

}  // namespace vorn::core::config
