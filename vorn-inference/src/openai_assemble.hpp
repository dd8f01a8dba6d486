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
// The assembler takes the body as it arrives and keeps what the stream
// reader keeps, or, for plain JSON, the text of the document (at most
// kMaxRecordBytes).
//
// Failure texts, besides the reader's (openai_stream.hpp), which come out
// unchanged and keep their types:
//   the JSON reader's error for plain JSON that does not parse
//   "OpenAI response is larger than {kMaxRecordBytes} bytes"   plain JSON too long to read
//   "OpenAI response has invalid UTF-8"
//   "OpenAI stream has invalid UTF-8"
//   StreamCut "OpenAI stream ended before [DONE]"
//   "OpenAI stream contained no choice"
//   "OpenAI stream has no finish reason"
//   "streamed tool batch did not finish with tool_calls"
//   "stream finished tool_calls without any calls"
//   "streamed tool call indices have a gap"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-core/src/error_chain.hpp"
#include "vorn-inference/src/reply_limits.hpp"
#include "vorn-inference/src/chat.hpp"
#include "vorn-inference/src/openai_stream.hpp"

namespace vorn::inference {

class OpenAiAssembler final : public ReplyReader {
 public:
  // The next bytes of the body, cut anywhere.
  void feed(std::string_view bytes) override;
  // The body ended: whether it makes a completion.
  std::expected<void, core::ErrorChain> finish() override;

  // After a successful finish(), once: the completion value.
  json::Value completion();
  // After a successful finish(), once: what a chat exchange returns of it,
  // the same as vllm_reply(completion(), configured_model) without copying
  // the assembled text.
  ChatReply reply(std::string_view configured_model);

 private:
  enum class Shape { undecided, plain, stream };
  void take(std::string_view text);

  text::Utf8Stream utf8_;
  Shape shape_ = Shape::undecided;
  std::string plain_;            // the text while undecided or plain
  bool plain_too_long_ = false;  // more than kMaxRecordBytes of it
  std::optional<json::Value> plain_value_;
  OpenAiSseReader reader_;
  StreamState stream_;           // taken out of the reader by finish()
};

std::expected<json::Value, core::ErrorChain> assemble_openai_response(std::string_view body);

// The reply in an assembled completion: the first choice's message content
// (empty when there is none) without its reasoning, the completion's "model"
// when it is a string (else the configured one), and the usage when both
// counts are non-negative integers.
ChatReply vllm_reply(const json::Value& completion, std::string_view configured_model);

// Both counts of `owner`'s members must be non-negative integers; each is
// kept in 32 bits, the low bits of what the server said.
std::optional<ChatUsage> usage_from(const json::Value* owner, std::string_view prompt_key,
                                    std::string_view completion_key);

}  // namespace vorn::inference
