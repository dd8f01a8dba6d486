/*
 * Builds the git command the worker runs. Git is looked up only in absolute PATH entries. The
 * arguments are always --no-optional-locks, then each fixed "-c" override, then the caller's
 * arguments. The child environment gets a fixed set of locale, config and prompt variables. When
 * PATH is unset or has no absolute entry holding git, the result is an ENOENT error and nothing is
 * built.
 */
#include "vorn-acp-worker/src/git_command.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "platform/process/lookup.hpp"

namespace vorn::acp_worker {
namespace {

constexpr std::string_view kExecutable = "git";

// Each is passed as "-c" and the setting, in this order.
constexpr std::string_view kOverrides[] = {
    "core.fsmonitor=",       "core.hooksPath=/dev/null", "core.pager=cat",           "core.sshCommand=false",
    "core.askpass=",         "core.editor=false",        "protocol.ext.allow=never", "diff.external=",
};

}  // namespace

std::expected<process::Command, process::Error> hardened_git_command(std::string_view workspace,
                                                                     std::span<const std::string_view> arguments) {
  const std::optional<std::string> path = process::environment_variable("PATH");
  std::optional<std::string> program;
  // Only an absolute PATH entry is searched, so a relative entry never resolves git against the
  // current directory.
  if (path) program = process::find_in_absolute_path(*path, kExecutable);
  if (!program) {
    return std::unexpected(
        process::Error{ENOENT, fmt::format("{} executable not found in an absolute PATH entry", kExecutable)});
  }

  process::Command command(std::move(*program));
  // Reserves one slot for --no-optional-locks, two per override and one per caller argument; with
  // eight overrides and capture_git_diff's seven arguments, that is 24.
  command.arguments.reserve(1 + 2 * std::size(kOverrides) + arguments.size());
  command.arg("--no-optional-locks");
  for (std::string_view setting : kOverrides) command.arg("-c").arg(setting);
  for (std::string_view argument : arguments) command.arg(argument);
  command.working_directory = std::string(workspace);

  process::Environment& env = command.environment;
  // The child gets the same PATH that git was found through.
  env.set("PATH", *path);
  if (auto home = process::environment_variable("HOME")) env.set("HOME", *home);
  env.set("LC_ALL", "C");
  env.set("LANG", "C");
  env.set("GIT_CONFIG_GLOBAL", "/dev/null");
  env.set("GIT_CONFIG_SYSTEM", "/dev/null");
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  env.set("GIT_TERMINAL_PROMPT", "0");
  env.set("GIT_PAGER", "cat");
  return command;
}

}  // namespace vorn::acp_worker
