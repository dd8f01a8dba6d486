#pragma once
// `[permission_presets.<name>]`: named sets of permissions (a scope of file
// reads, a read-only switch, what may run, what is denied, a call count).
// Only read, held and written back here; the tools that would enforce them
// give them their meaning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// Unknown keys are skipped. An absent `fs_read` differs from "none"; the
// lists keep file order and repeats; `max_calls` is a plain count here, not
// the word form of a crew clamp.
struct NamedPermissionPreset {
  std::optional<ScopeSpec> fs_read;
  bool readonly = false;
  std::vector<std::string> exec_allow;
  std::vector<std::string> deny;
  std::optional<std::uint64_t> max_calls;

  friend bool operator==(const NamedPermissionPreset&, const NamedPermissionPreset&) = default;
};

const engine::Record<NamedPermissionPreset>& record_of(engine::Tag<NamedPermissionPreset>);

}  // namespace vorn::core::config
