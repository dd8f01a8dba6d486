#pragma once
// The workspace tools report every failure as one message text, which the
// Python surface raises as ToolsError.

#include <expected>
#include <string>

#include "platform/text/os_error.hpp"

namespace vorn::tools {

struct ToolError {
  std::string message;

  std::string display() const { return message; }
};

template <class T>
using ToolResult = std::expected<T, ToolError>;

inline std::unexpected<ToolError> tool_error(std::string message) {
  return std::unexpected(ToolError{std::move(message)});
}

// The operating system's text for `error_number`.
inline std::unexpected<ToolError> os_failure(int error_number) {
  return tool_error(text::os_error_text(error_number));
}

}  // namespace vorn::tools
