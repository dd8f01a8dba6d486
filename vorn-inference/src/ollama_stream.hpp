#pragma once
// An Ollama chat reply: newline-delimited JSON frames, each with a boolean
// "done"; the first with done true ends the stream. The reader folds the
// message content of every frame, in order, into the terminal frame's
// "message"."content"; the terminal frame's other members stay untouched.
//
// The reader takes the body as it arrives and holds the content so far, the
// terminal frame and at most one unfinished line (kMaxRecordBytes). The
// verdict is the one the whole body gets: a fault in its UTF-8 anywhere
// outranks every other failure, and otherwise the first failing line decides.
//
// Failure messages:
//   "invalid Ollama stream UTF-8: {decoder's description}"
//   "invalid Ollama stream record {line}: {JSON reader's text}"   lines count from 1, blank ones too
//   "Ollama stream record {line} is larger than {kMaxRecordBytes} bytes"
//   "Ollama stream continued after its terminal frame"
//   "Ollama stream frame is not an object"
//   "Ollama response error: {error text or compact JSON}"         an ObservedProviderError
//   "Ollama stream message is not an object"
//   "Ollama stream content is not a string"
//   "Ollama stream frame has no boolean done marker"
//   "Ollama stream ended before done"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-core/src/error_chain.hpp"
#include "vorn-inference/src/chat.hpp"
#include "vorn-inference/src/reply_limits.hpp"
#include "vorn-inference/src/reply_text.hpp"

namespace vorn::inference {

class OllamaStreamReader final : public ReplyReader {
 public:
  // The next bytes of the body, cut anywhere.
  void feed(std::string_view bytes) override;
  // The body ended: whether it makes a reply.
  std::expected<void, core::ErrorChain> finish() override;

  // After a successful finish(): the terminal frame (its "message" an object)
  // and the content of the whole stream.
  const json::Value& terminal() const { return *terminal_; }
  std::string& content() { return content_.joined(); }
  // After a successful finish(), once: the terminal frame with the content folded in.
  json::Value folded();
  // After a successful finish(), once: what a chat exchange returns of it,
  // the content without its reasoning, `model` and the terminal frame's usage.
  ChatReply reply(std::string model);

 private:
  void take(std::string_view text);
  void line(std::string_view line);

  text::Utf8Stream utf8_;
  std::string buffer_;  // the unfinished line
  std::size_t number_ = 0;
  std::optional<core::ErrorChain> failure_;  // the first failing line's
  ReplyText content_;
  std::optional<json::Value> terminal_;
};

// The whole body at once: the terminal frame with the content folded in.
std::expected<json::Value, core::ErrorChain> parse_ollama_ndjson(std::string_view body);

// The token counts of a terminal frame: both "prompt_eval_count" and
// "eval_count" must be non-negative integers.
std::optional<ChatUsage> ollama_usage(const json::Value& terminal);

}  // namespace vorn::inference
