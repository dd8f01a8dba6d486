#pragma once
// `capability` of a backend entry: traits of the model behind the backend,
// how it deals with reasoning text and what its chat-completions and
// Responses interfaces offer. All three records refuse keys they do not list;
// every field is optional with no default, so an absent key stays absent and
// an empty table gives a record with nothing set (written back as an empty
// table).

#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// `capability.chat_completions`.
struct ChatCompletionsCapability {
  std::optional<bool> cognition;
  std::optional<bool> chat_template_kwargs;
  std::optional<bool> parallel_tool_calls;
  std::optional<bool> bounded_reasoning_continuation;

  friend bool operator==(const ChatCompletionsCapability&, const ChatCompletionsCapability&) = default;
};

// `capability.responses`. A present `reasoning_effort` is nonempty and
// strictly increasing in the order of ReasoningEffort (minimal lowest), so it
// never repeats a level.
struct ResponsesCapability {
  std::optional<std::vector<ReasoningEffort>> reasoning_effort;

  friend bool operator==(const ResponsesCapability&, const ResponsesCapability&) = default;
};

struct Capability {
  std::optional<bool> emits_leading_reasoning;
  std::optional<bool> thinking_default;
  std::optional<std::string> reasoning_content_field;
  std::optional<ReasoningReplayScope> reasoning_replay_scope;
  std::optional<ChatCompletionsCapability> chat_completions;
  std::optional<ResponsesCapability> responses;

  friend bool operator==(const Capability&, const Capability&) = default;
};

const engine::Record<ChatCompletionsCapability>& record_of(engine::Tag<ChatCompletionsCapability>);
const engine::Record<ResponsesCapability>& record_of(engine::Tag<ResponsesCapability>);
const engine::Record<Capability>& record_of(engine::Tag<Capability>);

}  // namespace vorn::core::config
