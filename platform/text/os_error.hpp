#pragma once
// The operating system's error text: "{description} (os error {number})".

#include <string>

namespace vorn::text {

// An error number of our own, never one the system uses: a path holding a NUL
// byte, which the system would read only up to that byte and so take for
// another file. It is refused before any system call; its text is
// "file name contained an unexpected NUL byte", without a number.
inline constexpr int kNulInPathError = -1;

std::string os_error_text(int error_number);

}  // namespace vorn::text
