/*
 * Turns a SandboxedCommand into a child process and runs it in its own process group through
 * run_in_group, with the shared output cap and the caller's clock. Every result is folded into a
 * CommandOutcome rather than returned as an error. The captured bytes are decoded lossily, and a
 * stream that was cut ends with the cut marker.
 */
#include "vorn-eval/src/sandbox.hpp"

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace vorn::eval {

std::string output_cut_marker() {
  return fmt::format("\n[output cut: only the first {} bytes were kept]", kOutputCap);
}

namespace {

std::string kept_text(const std::string& bytes, bool cut) {
  std::string text = text::decode_lossy(bytes);
  if (cut) text.append(output_cut_marker());
  return text;
}

}  // namespace

CommandOutcome run_sandboxed_command(const SandboxedCommand& command, process::RunClock& clock) {
  CommandOutcome outcome;
  // With an empty argv no process starts: only stderr_text is set, exit_code stays empty and
  // timed_out stays false.
  if (command.argv.empty()) {
    outcome.stderr_text = "output_matches: [output_match].run is empty";
    return outcome;
  }
  process::Command child(command.argv.front());
  for (std::size_t i = 1; i < command.argv.size(); ++i) child.arg(command.argv[i]);
  child.search_path = true;
  child.working_directory = command.cwd;
  child.environment = process::Environment::inherited();
  // The marker is set before the case's own entries are applied, so a case can override
  // VORN_EVAL_SANDBOX or remove it.
  child.environment.set("VORN_EVAL_SANDBOX", "1");
  for (const auto& [name, value] : command.env) {
    if (value) child.environment.set(name, *value);
    else child.environment.remove(name);
  }

  auto run = process::run_in_group(
      std::move(child), process::GroupRunOptions{.timeout_ms = command.timeout_ms, .output_cap = kOutputCap, .clock = &clock});
  if (!run) {
    const process::GroupRunError& failure = run.error();
    // A spawn failure is reported as a missing runtime named by argv[0]; any other failure is
    // reported as a failure to read the output.
    if (failure.stage == process::GroupRunError::Stage::spawn) {
      outcome.stderr_text = fmt::format("runtime not found: {} ({})", command.argv.front(), failure.error.display());
    } else {
      outcome.stderr_text = fmt::format("could not read the command's output: {}", failure.error.display());
    }
    return outcome;
  }
  outcome.stdout_text = kept_text(run->standard_output, run->standard_output_cut);
  outcome.stderr_text = kept_text(run->standard_error, run->standard_error_cut);
  outcome.timed_out = run->timed_out;
  // A child ended by a signal, or one with no status, leaves exit_code empty.
  if (run->status && run->status->kind == process::ExitStatus::Kind::exited) outcome.exit_code = run->status->value;
  return outcome;
}

}  // namespace vorn::eval
