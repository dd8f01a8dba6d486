#pragma once
// The complete body of a successful OpenAI-compatible chat completion, made
// into one value shaped like a non-streamed completion. A body whose first
// non-blank character is "{" or "[" is plain JSON and is returned as parsed
// (or its error report returned as a ProviderError); every other body is an
// event stream, read to the end and checked before anything is returned:
//   {"choices":[{"finish_reason":…,"index":0,"message":{"content":…,
//     "reasoning_content"?:…,"role":"assistant","tool_calls"?:[…]}}],
//    "id"?:…,"model"?:…,"usage"?:…}
// Tool calls come in index order as {"function":{"arguments":…,"name":…},
// "id"?:…,"type":"function"}; arguments that parse as an object are written
// again compactly, anything else passes through as received.
//
// Failure texts, besides the reader's (openai_stream.hpp), which come out
// unchanged and keep their types:
//   the JSON reader's error for plain JSON that does not parse
//   "OpenAI response has invalid UTF-8"
//   "OpenAI stream has invalid UTF-8"
//   StreamCut "OpenAI stream ended before [DONE]"
//   "OpenAI stream contained no choice"
//   "OpenAI stream has no finish reason"
//   "streamed tool batch did not finish with tool_calls"
//   "stream finished tool_calls without any calls"
//   "streamed tool call indices have a gap"

#include <expected>
#include <string_view>

#include "platform/json/value.hpp"
#include "vorn-core/src/error_chain.hpp"

namespace vorn::inference {

std::expected<json::Value, core::ErrorChain> assemble_openai_response(std::string_view body);

}  // namespace vorn::inference
