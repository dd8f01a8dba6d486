#pragma once
// `[tui]`: the settings of the interactive terminal interface and of the
// agent loop it drives (prompt, keys, display switches, round and trimming
// limits, time-outs, tool permissions, shell allowances). A machine-level
// section: the loader drops it from a project file. The module only reads,
// holds and writes these values; the interface gives them their meaning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// `tui.permissions`. Unknown keys are skipped. `prompt_default` may only be
// "allow_once" or "deny"; `mcp_net_prompt_default` any decision but "back" and
// "exit" (refused at the key, in either form of the record).
struct ToolPermissions {
  PresetLevel preset = PresetLevel::workspace_dev;
  std::vector<std::string> extra_exec;
  std::vector<std::string> net;
  bool prompt = false;
  std::optional<PermissionDecision> prompt_default;
  PermissionDecision mcp_net_prompt_default = PermissionDecision::allow_once;

  friend bool operator==(const ToolPermissions&, const ToolPermissions&) = default;
};

// The default of `tui.keep_alive`: "5m", a fresh text each time.
std::string default_keep_alive();

// Unknown keys are skipped. Counts named "usize" in messages are read with
// engine::Usize, the others as their own widths. Written back without the
// absent optional keys and without an empty `mcp_allow_insecure_hosts`: at
// least 23 keys.
struct TuiConfig {
  std::optional<std::string> prompt;
  bool no_splash = false;
  bool mouse_viewport = false;
  EditMode edit_mode = EditMode::nano;
  std::optional<std::string> prefix_key;
  std::optional<std::uint16_t> gutter;
  DisplayToggle footer = DisplayToggle::automatic;
  ColorMode color = ColorMode::automatic;
  ThinkingDisplay thinking = ThinkingDisplay::fold;
  std::uint64_t tool_output_lines = 20;
  std::uint64_t spill_lines = 3;
  std::uint64_t time_marker_secs = 300;
  std::uint64_t max_tool_rounds = 40;
  std::uint64_t workflow_grace_rounds = 5;
  std::uint64_t narration_nudge_cap = 1;
  bool narration_intent_line = false;
  ToolPermissions permissions;
  std::optional<bool> debug;
  std::optional<bool> trace;
  std::optional<std::string> build_check_cmd;
  std::optional<std::uint32_t> num_ctx;
  std::optional<bool> real_context_discovery;
  std::uint64_t connect_timeout_secs = 5;
  std::uint64_t inference_timeout_secs = 120;
  std::string keep_alive = default_keep_alive();
  DisplayToggle markdown = DisplayToggle::automatic;
  std::uint64_t mid_loop_trim_threshold = 40;
  std::optional<std::uint64_t> mid_loop_trim_tokens;
  bool sanitize_mcp_server_names = true;
  std::vector<std::string> mcp_allow_insecure_hosts;
  bool allow_bang_escape = true;
  bool allow_shell_commands = true;
  bool allow_shell_mutations = false;

  friend bool operator==(const TuiConfig&, const TuiConfig&) = default;
};

const engine::Record<ToolPermissions>& record_of(engine::Tag<ToolPermissions>);
const engine::Record<TuiConfig>& record_of(engine::Tag<TuiConfig>);

}  // namespace vorn::core::config
