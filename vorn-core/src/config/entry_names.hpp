#pragma once
// The name rule of entries that everything selects by name (backends,
// providers): every entry needs a name that is not empty once white space is
// trimmed from both ends, and no name as written may occur twice. Names are
// compared byte for byte, so "a" and "a " are different names.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn::core::config {

struct NameRuleMessages {
  // The message for an entry without a name, by its position counted from 1.
  std::string (*no_name)(std::size_t position);
  // The message for a name met a second time, as written.
  std::string (*shared_name)(std::string_view name);
};

// The first problem in list order, or nothing when every name is fine.
std::optional<std::string> check_entry_names(std::span<const std::string_view> names,
                                             const NameRuleMessages& messages);

}  // namespace vorn::core::config
