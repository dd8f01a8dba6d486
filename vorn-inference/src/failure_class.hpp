#pragma once
// Sorting a failed attempt of a chat exchange: whether sending it again may
// help. Decided by the texts of the error chain's links, by an identity
// change anywhere in the chain (found by type), and by an HTTP status read out
// of the outermost message.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vorn-core/src/error_chain.hpp"

namespace vorn::inference {

enum class RetryClass {
  retryable,          // a transport failure, or status 408, 429 or 500 to 599
  identity_recovery,  // the response stream changed identity midway; one retry per call
  context_overflow,   // the request does not fit the model's context; never retried
  fatal,              // anything else
};

// A status at the very start of `text`: three ASCII digits not starting with
// "0", then the end of the text, ":", or a space followed by the status's own
// reason phrase (any text when the status has none).
std::optional<std::uint16_t> parse_status_prefix(std::string_view text);

// A status inside an error message: after each "returned " from the left,
// then after each "inference endpoint ", then after a leading "Ollama "; the
// first found wins.
std::optional<std::uint16_t> status_from_error_text(std::string_view text);

// In this order: an overflow text in any link's message ("Context size has
// been exceeded", "prompt is too long:", "This model's maximum context length
// is"); a reply too large to read (OversizedReply), which is fatal; an
// identity change anywhere; "request failed" in the outermost
// message; the status found in the outermost message; otherwise fatal.
RetryClass classify_inference_error(const core::ErrorChain& error);

}  // namespace vorn::inference
