/*
 * Records for `[tui]` and its nested permissions table, with two checks that limit which decision
 * a prompt may default to, and a helper that gives the keep-alive default text. ToolPermissions is
 * read with its own record when TuiConfig reaches `permissions`. Both records skip unknown keys
 * and are built once as function-local statics shared by every read and write-back.
 */
#include "vorn-core/src/config/tui.hpp"

namespace vorn::core::config {

using engine::field;
using engine::Read;

namespace {

// A prompt may only default to the two answers that decide nothing for
// longer than the one call.
Read<void> check_prompt_default(std::optional<PermissionDecision>& decision) {
  // Only allow_once and deny pass; any other decision, back and exit included, gets the error. An
  // empty optional equals neither value, so it also ends in the error.
  if (decision == PermissionDecision::allow_once || decision == PermissionDecision::deny) return {};
  return std::unexpected(toml::TomlReadError("prompt_default must be allow_once or deny"));
}

// "back" and "exit" steer the prompt itself and decide nothing.
Read<void> check_mcp_net_prompt_default(PermissionDecision& decision) {
  // This test is the reverse of the one above: every decision except back and exit passes, so
  // allow_once, deny and any other decision are accepted.
  if (decision != PermissionDecision::back && decision != PermissionDecision::exit) return {};
  return std::unexpected(
      toml::TomlReadError("mcp_net_prompt_default must name a permission decision, not back or exit"));
}

}  // namespace

// Returns a new string holding "5m" on each call.
std::string default_keep_alive() { return "5m"; }

// The two prompt defaults run their checks through checked_with as the values are read.
// `extra_exec` and `net` are left out of write-back when empty, and the order of this list sets
// the positional form.
const engine::Record<ToolPermissions>& record_of(engine::Tag<ToolPermissions>) {
  static const engine::Record<ToolPermissions> record{
      "ToolPermissions", engine::UnknownKeys::skip,
      {
          field<&ToolPermissions::preset>("preset"),
          field<&ToolPermissions::extra_exec>("extra_exec").omit_when_empty(),
          field<&ToolPermissions::net>("net").omit_when_empty(),
          field<&ToolPermissions::prompt>("prompt"),
          field<&ToolPermissions::prompt_default>("prompt_default").checked_with(check_prompt_default),
          field<&ToolPermissions::mcp_net_prompt_default>("mcp_net_prompt_default")
              .checked_with(check_mcp_net_prompt_default),
      }};
  return record;
}

// Builds the record for the whole `[tui]` table, thirty-three keys with none required, so any key
// that is left out keeps the TuiConfig member default.
const engine::Record<TuiConfig>& record_of(engine::Tag<TuiConfig>) {
  using engine::Optional;
  using engine::Usize;
  // `mid_loop_trim_tokens` alone is read as Optional<Usize>; the threshold and the other counts
  // use plain Usize. `permissions` goes through the ToolPermissions record, so its checks run
  // whenever that table is read. `mcp_allow_insecure_hosts` is the only key here dropped from
  // write-back when empty.
  static const engine::Record<TuiConfig> record{
      "TuiConfig", engine::UnknownKeys::skip,
      {
          field<&TuiConfig::prompt>("prompt"),
          field<&TuiConfig::no_splash>("no_splash"),
          field<&TuiConfig::mouse_viewport>("mouse_viewport"),
          field<&TuiConfig::edit_mode>("edit_mode"),
          field<&TuiConfig::prefix_key>("prefix_key"),
          field<&TuiConfig::gutter>("gutter"),
          field<&TuiConfig::footer>("footer"),
          field<&TuiConfig::color>("color"),
          field<&TuiConfig::thinking>("thinking"),
          field<&TuiConfig::tool_output_lines, Usize>("tool_output_lines"),
          field<&TuiConfig::spill_lines, Usize>("spill_lines"),
          field<&TuiConfig::time_marker_secs>("time_marker_secs"),
          field<&TuiConfig::max_tool_rounds, Usize>("max_tool_rounds"),
          field<&TuiConfig::workflow_grace_rounds, Usize>("workflow_grace_rounds"),
          field<&TuiConfig::narration_nudge_cap, Usize>("narration_nudge_cap"),
          field<&TuiConfig::narration_intent_line>("narration_intent_line"),
          field<&TuiConfig::permissions>("permissions"),
          field<&TuiConfig::debug>("debug"),
          field<&TuiConfig::trace>("trace"),
          field<&TuiConfig::build_check_cmd>("build_check_cmd"),
          field<&TuiConfig::num_ctx>("num_ctx"),
          field<&TuiConfig::real_context_discovery>("real_context_discovery"),
          field<&TuiConfig::connect_timeout_secs>("connect_timeout_secs"),
          field<&TuiConfig::inference_timeout_secs>("inference_timeout_secs"),
          field<&TuiConfig::keep_alive>("keep_alive"),
          field<&TuiConfig::markdown>("markdown"),
          field<&TuiConfig::mid_loop_trim_threshold, Usize>("mid_loop_trim_threshold"),
          field<&TuiConfig::mid_loop_trim_tokens, Optional<Usize>>("mid_loop_trim_tokens"),
          field<&TuiConfig::sanitize_mcp_server_names>("sanitize_mcp_server_names"),
          field<&TuiConfig::mcp_allow_insecure_hosts>("mcp_allow_insecure_hosts").omit_when_empty(),
          field<&TuiConfig::allow_bang_escape>("allow_bang_escape"),
          field<&TuiConfig::allow_shell_commands>("allow_shell_commands"),
          field<&TuiConfig::allow_shell_mutations>("allow_shell_mutations"),
      }};
  return record;
}

}  // namespace vorn::core::config
