#pragma once
// A failed system call, kept as its error number so each caller can render it
// in its own words (usually vorn::text::os_error_text).

#include <cerrno>
#include <string>

namespace vorn::fs {

struct OsError {
  int code = 0;

  // "{description} (os error {code})".
  std::string display() const;

  friend bool operator==(const OsError&, const OsError&) = default;
};

// The error of the system call that just failed on this thread.
inline OsError last_os_error() noexcept { return OsError{errno}; }

}  // namespace vorn::fs
