#include "platform/text/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace vorn::text {

std::string os_error_text(int error_number) {
  if (error_number == kNulInPathError) return "file name contained an unexpected NUL byte";
  char buffer[256];
  // The GNU strerror_r returns the description, which may not be in `buffer`.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", description, error_number);
}

}  // namespace vorn::text
