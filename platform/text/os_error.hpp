#pragma once
// The operating system's error text: "{description} (os error {number})".

#include <string>

namespace vorn::text {

std::string os_error_text(int error_number);

}  // namespace vorn::text
