#pragma once
// `[scratch]`: two optional directories, neither resolved nor created here.

#include <optional>
#include <string>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Refuses unknown keys; each directory is written back only when present.
struct ScratchConfig {
  std::optional<std::string> dir;
  std::optional<std::string> build_dir;

  friend bool operator==(const ScratchConfig&, const ScratchConfig&) = default;
};

const engine::Record<ScratchConfig>& record_of(engine::Tag<ScratchConfig>);

}  // namespace vorn::core::config
