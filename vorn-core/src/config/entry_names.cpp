/*
 * Checks names in list order and stops at the first problem, building the caller's message for it;
 * an empty list passes.
 */
#include "vorn-core/src/config/entry_names.hpp"

#include <set>

#include "platform/text/white_space.hpp"

namespace vorn::core::config {

std::optional<std::string> check_entry_names(std::span<const std::string_view> names,
                                             const NameRuleMessages& messages) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The blank test runs before the duplicate test, so a second empty name reports no_name (for
    // example no_name(2)), never shared_name.
    if (text::trim(names[i]).empty()) return messages.no_name(i + 1);
    if (!seen.insert(names[i]).second) return messages.shared_name(names[i]);
  }
  return std::nullopt;
}

}  // namespace vorn::core::config
