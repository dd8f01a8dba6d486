/*
 * Defines the word table of each configuration enumeration, and the tables of the value-carrying
 * choices and of the untagged scope. Each accessor builds its table as a function-local static on
 * its first call, which the language initialises once even under concurrent calls, and returns a
 * reference that stays valid for the rest of the program. The accessors are overloaded on
 * engine::Tag<T>, so code that is generic over T picks a table by type alone.
 */
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// Each word list below reads like the configuration's table of words: the
// variants in order, the canonical word first, then its aliases.
#define VORN_WORDS(Enum, ...)                                  \
  const engine::Words<Enum>& words_of(engine::Tag<Enum>) {     \
    using enum Enum;                                           \
    static const engine::Words<Enum> words{__VA_ARGS__};       \
    return words;                                              \
  }

// Each entry is a variant, its canonical word, and optionally a braced list of aliases:
// BackendKind's openai also takes "openai-compatible" and "vllm", anthropic takes "claude", and
// llamacpp takes "llama-cpp" and "llama.cpp". Canonical words need not match the variant names:
// Tier is upper case, automatic is "auto", and thinking_off and append_only use hyphens. Because
// the `using enum` sits inside each generated function, bare names such as off or never can stand
// for a different enum in every function without clashing.
VORN_WORDS(Tier, {fast, "FAST"}, {standard, "STANDARD"}, {complex, "COMPLEX"}, {review, "REVIEW"})
VORN_WORDS(InitiativeLevel, {patient, "patient"}, {measured, "measured"}, {decisive, "decisive"}, {eager, "eager"})
VORN_WORDS(VerifyGateTier, {off, "off"}, {advisory, "advisory"}, {revert_once, "revert_once"},
           {revert_retry, "revert_retry"})
VORN_WORDS(SurfaceMatch, {exact, "exact"}, {prefix, "prefix"})
VORN_WORDS(ScopeKeyword, {all, "all"}, {none, "none"})
VORN_WORDS(DgxEndpoint, {ollama, "ollama"}, {ollama_lb, "ollama_lb"}, {in_cluster, "in_cluster"}, {vllm, "vllm"})
VORN_WORDS(McpTransport, {stdio, "stdio"}, {sse, "sse"}, {http, "http"})
VORN_WORDS(ReasoningEffort, {minimal, "minimal"}, {low, "low"}, {medium, "medium"}, {high, "high"})
VORN_WORDS(ReasoningReplayScope, {never, "never"}, {current_user_turn, "current_user_turn"},
           {full_history, "full_history"})
VORN_WORDS(OverflowRetry, {thinking_off, "thinking-off"}, {off, "off"})
VORN_WORDS(PresetLevel, {read_only, "read_only"}, {workspace_edit, "workspace_edit"}, {workspace_dev, "workspace_dev"},
           {workspace_full_access, "workspace_full_access"}, {full_access, "full_access"}, {custom, "custom"})
VORN_WORDS(PermissionDecision, {allow_once, "allow_once"}, {allow_session, "allow_session"},
           {allow_permanent, "allow_permanent"}, {deny, "deny"}, {deny_always, "deny_always"},
           {deny_permanent, "deny_permanent"}, {back, "back"}, {exit, "exit"})
VORN_WORDS(ColorMode, {automatic, "auto"}, {always, "always"}, {never, "never"}, {minimal, "minimal"},
           {inverted, "inverted"}, {dark, "dark"}, {light, "light"}, {mono, "mono"})
VORN_WORDS(DisplayToggle, {automatic, "auto"}, {on, "on"}, {off, "off"})
VORN_WORDS(ThinkingDisplay, {stream, "stream"}, {fold, "fold"}, {off, "off"})
VORN_WORDS(EditMode, {emacs, "emacs"}, {vi, "vi"}, {nano, "nano"})
VORN_WORDS(ContextManager, {standard, "standard"}, {append_only, "append-only"}, {progressive, "progressive"},
           {distributed, "distributed"})
VORN_WORDS(CompactionTriggerPolicy, {headroom_aware, "headroom_aware"}, {message_count, "message_count"})
VORN_WORDS(OnEmbedFailure, {disable, "disable"}, {warn, "warn"})
VORN_WORDS(MemoryProvider, {rolling_window, "rolling_window"}, {token_budget, "token_budget"},
           {summarizing, "summarizing"})
VORN_WORDS(MemoryDisclosure, {frozen, "frozen"}, {index, "index"})
VORN_WORDS(ToolExposureProfile, {full, "full"}, {automatic, "auto"}, {minimal, "minimal"})
VORN_WORDS(ShellEngine, {safe_subset, "safe-subset"}, {host, "host"}, {brush, "brush"})
VORN_WORDS(ArrayMergeMode, {replace, "replace"}, {append, "append"})
VORN_WORDS(ServingMode, {multiplexer, "multiplexer"}, {instance, "instance"})
VORN_WORDS(ManagedMode, {shared, "shared"}, {dedicated, "dedicated"})
VORN_WORDS(BackendRecordKind, {operator_v1, "operator_v1"}, {probe_v1, "probe_v1"})
VORN_WORDS(BackendKind, {ollama, "ollama"}, {openai, "openai", {"openai-compatible", "vllm"}},
           {embedded, "embedded"}, {anthropic, "anthropic", {"claude"}})
VORN_WORDS(BackendEngine, {ollama, "ollama"}, {llamacpp, "llamacpp", {"llama-cpp", "llama.cpp"}}, {vllm, "vllm"})
VORN_WORDS(OpenAiApi, {chat_completions, "chat_completions", {"chat", "completions"}}, {responses, "responses"})

#undef VORN_WORDS

const engine::Choice<CaveatScope>& choice_of(engine::Tag<CaveatScope>) {
  // Written either as the bare word "all", giving ScopeAll, or as a table keyed "only" whose data
  // fills ScopeOnly<std::string>::items; that is a std::set, so repeated entries merge and file
  // order is lost.
  static const engine::Choice<CaveatScope> choice{
      engine::unit_word<ScopeAll>("all"),
      engine::data_word<&ScopeOnly<std::string>::items>("only"),
  };
  return choice;
}

// The same two words as CaveatScope, but the "only" items are unsigned 64-bit generation numbers.
const engine::Choice<GenerationScope>& choice_of(engine::Tag<GenerationScope>) {
  static const engine::Choice<GenerationScope> choice{
      engine::unit_word<ScopeAll>("all"),
      engine::data_word<&ScopeOnly<std::uint64_t>::items>("only"),
  };
  return choice;
}

// The bare word "unlimited" gives CallsUnlimited; a table keyed "at_most" gives CallsAtMost
// holding that count.
const engine::Choice<MaxCalls>& choice_of(engine::Tag<MaxCalls>) {
  static const engine::Choice<MaxCalls> choice{
      engine::unit_word<CallsUnlimited>("unlimited"),
      engine::data_word<&CallsAtMost::count>("at_most"),
  };
  return choice;
}

// ScopeSpec has no keyword that names its form: the value is either a ScopeKeyword word ("all" or
// "none") or a list of paths, and this descriptor holds only the label "ScopeSpec".
const engine::Untagged<ScopeSpec>& untagged_of(engine::Tag<ScopeSpec>) {
  static const engine::Untagged<ScopeSpec> untagged{"ScopeSpec"};
  return untagged;
}

}  // namespace vorn::core::config
