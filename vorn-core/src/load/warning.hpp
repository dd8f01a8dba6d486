#pragma once
// The warnings of a configuration load, collected for the caller to show.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::core::load {

struct ConfigWarning {
  std::string message;
  std::string_view context;  // static text, often empty
  std::uint32_t indent = 0;
  std::uint8_t level = 0;
};

// The line a warning is written as: the message alone, or the context, the
// indent in blanks, then the message.
std::string warning_line(const ConfigWarning& warning);

using WarningSink = std::vector<ConfigWarning>;

}  // namespace vorn::core::load
