#pragma once
// A failed system call, kept as its error number so each caller can render it
// in its own words (usually vorn::text::os_error_text).

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/text/os_error.hpp"

namespace vorn::fs {

struct OsError {
  int code = 0;

  // "{description} (os error {code})".
  std::string display() const;

  friend bool operator==(const OsError&, const OsError&) = default;
};

// The error of the system call that just failed on this thread.
inline OsError last_os_error() noexcept { return OsError{errno}; }

// A path with a NUL byte would name another file to the system (it reads only
// up to the NUL), so every function here that takes a path refuses one with
// this error before any system call: "file name contained an unexpected NUL
// byte".
inline constexpr OsError kNulInPath{text::kNulInPathError};
inline bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace vorn::fs
