#pragma once
// What the process suites share: a command that runs a shell script.

#include <string>

#include "platform/process/command.hpp"

namespace vorn::process::testing {

inline Command shell(const std::string& script) {
  Command command("/bin/sh");
  command.arg("-c").arg(script);
  command.environment.set("PATH", "/usr/bin:/bin");
  return command;
}

}  // namespace vorn::process::testing
