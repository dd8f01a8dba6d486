/*
 * Builds the messages that embed a kind, a name or a byte count by formatting them with fmt; the
 * fixed texts are constants in messages.hpp.
 */
#include "vorn-core/src/config/engine/messages.hpp"

#include <fmt/format.h>

namespace vorn::core::config::engine::messages {

std::string word_value_of_kind(std::string_view kind) { return fmt::format("expected table, found {}", kind); }

std::string untagged_no_match(std::string_view name) {
  return fmt::format("data did not match any variant of untagged enum {}", name);
}

std::string values_too_large(std::size_t allowance) {
  return fmt::format("configuration values take more than {} bytes in memory", allowance);
}

}  // namespace vorn::core::config::engine::messages
