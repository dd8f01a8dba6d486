#pragma once
// The failure of an operation on a child process: an operating-system error
// number, optionally with a text of its own that replaces the system's
// description (as for "git executable not found in an absolute PATH entry").

#include <string>

namespace vorn::process {

struct Error {
  int code = 0;         // errno value; ENOENT for a lookup that found nothing
  std::string message;  // empty: the system's text for `code`

  // The message, or "{description} (os error {code})".
  std::string display() const;
};

}  // namespace vorn::process
