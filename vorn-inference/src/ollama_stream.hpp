#pragma once
// An Ollama chat reply: newline-delimited JSON frames, each with a boolean
// "done"; the first with done true ends the stream. The parser folds the
// message content of every frame, in order, into the terminal frame's
// "message"."content" and returns that frame, its other members untouched.
//
// Failure messages:
//   "invalid Ollama stream UTF-8: {decoder's description}"
//   "invalid Ollama stream record {line}: {JSON reader's text}"   lines count from 1, blank ones too
//   "Ollama stream continued after its terminal frame"
//   "Ollama stream frame is not an object"
//   "Ollama response error: {error text or compact JSON}"         an ObservedProviderError
//   "Ollama stream message is not an object"
//   "Ollama stream content is not a string"
//   "Ollama stream frame has no boolean done marker"
//   "Ollama stream ended before done"

#include <expected>
#include <string_view>

#include "platform/json/value.hpp"
#include "vorn-core/src/error_chain.hpp"

namespace vorn::inference {

std::expected<json::Value, core::ErrorChain> parse_ollama_ndjson(std::string_view body);

}  // namespace vorn::inference
