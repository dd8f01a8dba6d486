/*
 * Builds the three key tables of a backend capability. Capability holds the chat-completions and
 * Responses records as optional sub-tables. Each table is a function-local static, built on the
 * first call and shared after that. Only the Responses table has a check, and it runs on the
 * reasoning_effort list read from the file.
 */
#include "vorn-core/src/config/capability.hpp"

#include <algorithm>
#include <functional>

namespace vorn::core::config {

using engine::field;

namespace {

// The levels must rise strictly, which also rules out repeats; an empty list
// says nothing and is refused too.
engine::Read<void> check_reasoning_effort(std::optional<std::vector<ReasoningEffort>>& levels) {
  // An absent list is left as it is and passes.
  if (!levels) return {};
  // greater_equal finds the first neighbouring pair whose earlier level is not below the later
  // one, so both a repeat and a drop fail. Levels compare by the order their enumerators are
  // declared in. For example, levels at enumerator positions 0, 2, 1 stop at the pair 2, 1. The
  // emptiness test comes first, so adjacent_find never runs on an empty list.
  if (levels->empty() || std::ranges::adjacent_find(*levels, std::greater_equal<>()) != levels->end()) {
    return std::unexpected(
        toml::TomlReadError("reasoning_effort must be nonempty, unique, and in increasing semantic order"));
  }
  return {};
}

}  // namespace

const engine::Record<ChatCompletionsCapability>& record_of(engine::Tag<ChatCompletionsCapability>) {
  static const engine::Record<ChatCompletionsCapability> record{
      "ChatCompletionsCapability", engine::UnknownKeys::refuse,
      {
          field<&ChatCompletionsCapability::cognition>("cognition"),
          field<&ChatCompletionsCapability::chat_template_kwargs>("chat_template_kwargs"),
          field<&ChatCompletionsCapability::parallel_tool_calls>("parallel_tool_calls"),
          field<&ChatCompletionsCapability::bounded_reasoning_continuation>("bounded_reasoning_continuation"),
      }};
  return record;
}

const engine::Record<ResponsesCapability>& record_of(engine::Tag<ResponsesCapability>) {
  // The hook gets the field only after it has been read.
  static const engine::Record<ResponsesCapability> record{
      "ResponsesCapability", engine::UnknownKeys::refuse,
      {
          field<&ResponsesCapability::reasoning_effort>("reasoning_effort").checked_with(&check_reasoning_effort),
      }};
  return record;
}

const engine::Record<Capability>& record_of(engine::Tag<Capability>) {
  static const engine::Record<Capability> record{
      "Capability", engine::UnknownKeys::refuse,
      {
          field<&Capability::emits_leading_reasoning>("emits_leading_reasoning"),
          field<&Capability::thinking_default>("thinking_default"),
          field<&Capability::reasoning_content_field>("reasoning_content_field"),
          field<&Capability::reasoning_replay_scope>("reasoning_replay_scope"),
          field<&Capability::chat_completions>("chat_completions"),
          field<&Capability::responses>("responses"),
      }};
  return record;
}

}  // namespace vorn::core::config
