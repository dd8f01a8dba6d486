#pragma once
// The enumerations of the configuration: every key that takes one word out
// of a closed set, the words that carry a value (scopes and call limits), and
// the untagged scope of a permission preset. Variants are in declared order,
// which is their index; the words, their aliases and canonical spellings are
// declared in words.cpp.

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Items of `default_tier_order`; `tiers` of providers, backends and probe records.
enum class Tier { fast, standard, complex, review };
// `initiative.default`, values of `initiative.families`.
enum class InitiativeLevel { patient, measured, decisive, eager };
// `verify_gate.tier` of a profile.
enum class VerifyGateTier { off, advisory, revert_once, revert_retry };
// `verify_gate.surface_match` of a profile.
enum class SurfaceMatch { exact, prefix };
// The keyword form of a permission preset's `fs_read`.
enum class ScopeKeyword { all, none };
// `dgx.active_endpoint`, `endpoint` of a formation.
enum class DgxEndpoint { ollama, ollama_lb, in_cluster, vllm };
// `type` of an MCP server entry.
enum class McpTransport { stdio, sse, http };
// Items of `capability.responses.reasoning_effort`, in rank order.
enum class ReasoningEffort { minimal, low, medium, high };
// `capability.reasoning_replay_scope`.
enum class ReasoningReplayScope { never, current_user_turn, full_history };
// `overflow_retry` of a model-tuning entry.
enum class OverflowRetry { thinking_off, off };
// `tui.permissions.preset`.
enum class PresetLevel { read_only, workspace_edit, workspace_dev, workspace_full_access, full_access, custom };
// `tui.permissions.prompt_default` and `mcp_net_prompt_default`.
enum class PermissionDecision { allow_once, allow_session, allow_permanent, deny, deny_always, deny_permanent, back, exit };
// `tui.color`.
enum class ColorMode { automatic, always, never, minimal, inverted, dark, light, mono };
// `tui.footer`, `tui.markdown`.
enum class DisplayToggle { automatic, on, off };
// `tui.thinking`.
enum class ThinkingDisplay { stream, fold, off };
// `tui.edit_mode`.
enum class EditMode { emacs, vi, nano };
// `context.manager`.
enum class ContextManager { standard, append_only, progressive, distributed };
// `context.compaction_trigger_policy`.
enum class CompactionTriggerPolicy { headroom_aware, message_count };
// `context.semantic.on_embed_failure`.
enum class OnEmbedFailure { disable, warn };
// `memory.provider`.
enum class MemoryProvider { rolling_window, token_budget, summarizing };
// `memory.disclosure`.
enum class MemoryDisclosure { frozen, index };
// `tool_exposure.profile`.
enum class ToolExposureProfile { full, automatic, minimal };
// `shell.engine`.
enum class ShellEngine { safe_subset, host, brush };
// `merge.arrays`.
enum class ArrayMergeMode { replace, append };
// `serving` of backends and probe records.
enum class ServingMode { multiplexer, instance };
// `managed` of a backend entry.
enum class ManagedMode { shared, dedicated };
// `record` of a backend record file.
enum class BackendRecordKind { operator_v1, probe_v1 };
// `kind` of backends, backend references and probe records;
// `context.semantic.embeddings_api`.
enum class BackendKind { ollama, openai, embedded, anthropic };
// `engine` of a backend entry.
enum class BackendEngine { ollama, llamacpp, vllm };
// `api` of backends and probe records.
enum class OpenAiApi { chat_completions, responses };

const engine::Words<Tier>& words_of(engine::Tag<Tier>);
const engine::Words<InitiativeLevel>& words_of(engine::Tag<InitiativeLevel>);
const engine::Words<VerifyGateTier>& words_of(engine::Tag<VerifyGateTier>);
const engine::Words<SurfaceMatch>& words_of(engine::Tag<SurfaceMatch>);
const engine::Words<ScopeKeyword>& words_of(engine::Tag<ScopeKeyword>);
const engine::Words<DgxEndpoint>& words_of(engine::Tag<DgxEndpoint>);
const engine::Words<McpTransport>& words_of(engine::Tag<McpTransport>);
const engine::Words<ReasoningEffort>& words_of(engine::Tag<ReasoningEffort>);
const engine::Words<ReasoningReplayScope>& words_of(engine::Tag<ReasoningReplayScope>);
const engine::Words<OverflowRetry>& words_of(engine::Tag<OverflowRetry>);
const engine::Words<PresetLevel>& words_of(engine::Tag<PresetLevel>);
const engine::Words<PermissionDecision>& words_of(engine::Tag<PermissionDecision>);
const engine::Words<ColorMode>& words_of(engine::Tag<ColorMode>);
const engine::Words<DisplayToggle>& words_of(engine::Tag<DisplayToggle>);
const engine::Words<ThinkingDisplay>& words_of(engine::Tag<ThinkingDisplay>);
const engine::Words<EditMode>& words_of(engine::Tag<EditMode>);
const engine::Words<ContextManager>& words_of(engine::Tag<ContextManager>);
const engine::Words<CompactionTriggerPolicy>& words_of(engine::Tag<CompactionTriggerPolicy>);
const engine::Words<OnEmbedFailure>& words_of(engine::Tag<OnEmbedFailure>);
const engine::Words<MemoryProvider>& words_of(engine::Tag<MemoryProvider>);
const engine::Words<MemoryDisclosure>& words_of(engine::Tag<MemoryDisclosure>);
const engine::Words<ToolExposureProfile>& words_of(engine::Tag<ToolExposureProfile>);
const engine::Words<ShellEngine>& words_of(engine::Tag<ShellEngine>);
const engine::Words<ArrayMergeMode>& words_of(engine::Tag<ArrayMergeMode>);
const engine::Words<ServingMode>& words_of(engine::Tag<ServingMode>);
const engine::Words<ManagedMode>& words_of(engine::Tag<ManagedMode>);
const engine::Words<BackendRecordKind>& words_of(engine::Tag<BackendRecordKind>);
const engine::Words<BackendKind>& words_of(engine::Tag<BackendKind>);
const engine::Words<BackendEngine>& words_of(engine::Tag<BackendEngine>);
const engine::Words<OpenAiApi>& words_of(engine::Tag<OpenAiApi>);

// Scopes of a crew clamp: "all", or `{ only = [...] }` admitting the listed
// entries (a set: sorted, repeats merged).
struct ScopeAll {
  friend bool operator==(const ScopeAll&, const ScopeAll&) = default;
};
template <typename Item>
struct ScopeOnly {
  std::set<Item> items;
  friend bool operator==(const ScopeOnly&, const ScopeOnly&) = default;
};
// `fs_read`, `fs_write`, `exec` and `net` of `crew.clamp`.
using CaveatScope = std::variant<ScopeAll, ScopeOnly<std::string>>;
// `valid_for_generation` of `crew.clamp`.
using GenerationScope = std::variant<ScopeAll, ScopeOnly<std::uint64_t>>;

// `max_calls` of `crew.clamp`: "unlimited", or `{ at_most = n }`.
struct CallsUnlimited {
  friend bool operator==(const CallsUnlimited&, const CallsUnlimited&) = default;
};
struct CallsAtMost {
  std::uint64_t count = 0;
  friend bool operator==(const CallsAtMost&, const CallsAtMost&) = default;
};
using MaxCalls = std::variant<CallsUnlimited, CallsAtMost>;

const engine::Choice<CaveatScope>& choice_of(engine::Tag<CaveatScope>);
const engine::Choice<GenerationScope>& choice_of(engine::Tag<GenerationScope>);
const engine::Choice<MaxCalls>& choice_of(engine::Tag<MaxCalls>);

// `fs_read` of a permission preset: the keyword "all" or "none", or a list of
// paths in the file's order.
using ScopeSpec = std::variant<ScopeKeyword, std::vector<std::string>>;

const engine::Untagged<ScopeSpec>& untagged_of(engine::Tag<ScopeSpec>);

}  // namespace vorn::core::config
