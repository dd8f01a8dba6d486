#pragma once
// How a child process ended.

#include <string>

namespace vorn::process {

struct ExitStatus {
  enum class Kind { exited, signaled };
  Kind kind = Kind::exited;
  int value = 0;  // the exit code, or the number of the signal that ended it

  bool success() const noexcept { return kind == Kind::exited && value == 0; }
  // "exit status: {}" or "signal: {}".
  std::string text() const;
};

}  // namespace vorn::process
