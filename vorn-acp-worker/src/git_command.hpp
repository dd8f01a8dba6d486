#pragma once
// A git child process that reads no user or system configuration and whose
// hooks, fsmonitor, pager, editor, SSH and password-prompt commands, external
// diff driver, terminal prompts and locale are pinned, so that a repository's
// own configuration cannot make it run a program or change its output.

#include <expected>
#include <span>
#include <string_view>

#include "platform/process/command.hpp"
#include "platform/process/error.hpp"

namespace vorn::acp_worker {

// The command `git <overrides> <arguments>` to be run in `workspace` (used as
// given), with git found in an absolute entry of this process's PATH and an
// environment holding only PATH, HOME (when set) and the pinned variables.
// Fails with ENOENT and "git executable not found in an absolute PATH entry"
// when PATH is unset or holds no such git.
std::expected<process::Command, process::Error> hardened_git_command(std::string_view workspace,
                                                                     std::span<const std::string_view> arguments);

}  // namespace vorn::acp_worker
