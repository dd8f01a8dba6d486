#pragma once
// `[memory]`: the agent's memory provider and its window, an optional token
// count and soul file, the note nudge interval, note extraction on close and
// the disclosure mode. Nothing in the module acts on them.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// Unknown keys are skipped; the two optional values are written back only
// when present, every other key always.
struct MemoryConfig {
  MemoryProvider provider = MemoryProvider::rolling_window;
  std::uint64_t window = 20;
  std::optional<std::uint32_t> context_tokens;
  std::optional<std::string> soul_file;
  std::uint64_t note_nudge_interval = 10;
  bool extract_notes_on_close = false;
  MemoryDisclosure disclosure = MemoryDisclosure::frozen;

  friend bool operator==(const MemoryConfig&, const MemoryConfig&) = default;
};

const engine::Record<MemoryConfig>& record_of(engine::Tag<MemoryConfig>);

}  // namespace vorn::core::config
