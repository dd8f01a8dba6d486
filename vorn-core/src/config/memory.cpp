/*
 * Builds the MemoryConfig key table on its first call and shares it. Each of the seven keys is the
 * member's own name, and unknown keys are skipped.
 */
#include "vorn-core/src/config/memory.hpp"

namespace vorn::core::config {

using engine::field;
using engine::Usize;

const engine::Record<MemoryConfig>& record_of(engine::Tag<MemoryConfig>) {
  // window and note_nudge_interval are read through Usize; context_tokens, a std::uint32_t, keeps
  // the default codec of its own type.
  static const engine::Record<MemoryConfig> record{
      "MemoryConfig", engine::UnknownKeys::skip,
      {
          field<&MemoryConfig::provider>("provider"),
          field<&MemoryConfig::window, Usize>("window"),
          field<&MemoryConfig::context_tokens>("context_tokens"),
          field<&MemoryConfig::soul_file>("soul_file"),
          field<&MemoryConfig::note_nudge_interval, Usize>("note_nudge_interval"),
          field<&MemoryConfig::extract_notes_on_close>("extract_notes_on_close"),
          field<&MemoryConfig::disclosure>("disclosure"),
      }};
  return record;
}

}  // namespace vorn::core::config
