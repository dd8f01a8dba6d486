#pragma once
// The message arrays of the three provider request bodies, made from the
// journal's one message form (OpenAI chat messages, possibly mixed with
// Responses items). The rules copy what they keep and never fail on a shape
// they do not understand; only misplaced system messages, or system content
// that is not text where texts must be joined, are refused.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent-harness/src/harness_error.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {

// The messages with two or more leading system messages merged into the
// first (contents joined with a blank line). Proposal on a system message
// after the conversation started, or on merged content that is not text.
std::expected<std::vector<json::Value>, HarnessError> render_openai_chat(std::span<const json::Value> messages);

struct AnthropicMessages {
  std::optional<std::string> system;
  json::Array messages;
};
// User and assistant messages of text, tool_use and tool_result parts,
// consecutive messages of one role merged, the leading system texts apart.
std::expected<AnthropicMessages, HarnessError> render_anthropic(std::span<const json::Value> messages);

struct ResponsesInput {
  std::optional<std::string> instructions;
  json::Array input;
};
// Typed items copied, other messages as {"role","content"} items, system and
// developer texts gathered into the instructions wherever they stand.
ResponsesInput render_responses(std::span<const json::Value> messages);

// One Anthropic tool_use part of a chat tool call or a flat {id,name,input}.
json::Value tool_use_part(const json::Value& call);

}  // namespace vorn::harness
