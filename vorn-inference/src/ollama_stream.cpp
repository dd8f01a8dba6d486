/*
 * Reads an Ollama chat reply as it arrives. Bytes pass through a UTF-8 decoder, and the decoded
 * text is split into lines. Each line is parsed as a JSON frame, whose content is appended and
 * whose done marker sets the terminal frame. The first failure is kept and later lines are not
 * read. finish() flushes the decoder and any last unterminated line, then turns the stored state
 * into a verdict. folded() and reply() then consume the terminal frame and the content.
 */
#include "vorn-inference/src/ollama_stream.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-inference/src/exchange.hpp"
#include "vorn-inference/src/openai_assemble.hpp"
#include "vorn-inference/src/reasoning.hpp"
#include "vorn-inference/src/reply_limits.hpp"

namespace vorn::inference {
namespace {

core::ErrorChain failure(std::string text) { return core::ErrorChain::message(std::move(text)); }

}  // namespace

void OllamaStreamReader::feed(std::string_view bytes) {
  utf8_.feed(bytes, [this](std::string_view text) { take(text); });
}

void OllamaStreamReader::take(std::string_view text) {
  // After a failing line only the UTF-8 of the rest still counts.
  while (!failure_ && !text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::size_t length = feed == std::string_view::npos ? text.size() : feed;
    // The test runs before appending, so buffer_ never exceeds kMaxRecordBytes. For example, with
    // 10 bytes buffered and a 20-byte piece, 30 is compared with the limit. The line being read is
    // reported as number_ + 1, because number_ counts only completed lines.
    if (buffer_.size() + length > kMaxRecordBytes) {
      failure_ = failure(fmt::format("Ollama stream record {} is larger than {} bytes", number_ + 1, kMaxRecordBytes));
      buffer_.clear();
      // shrink_to_fit gives the memory back, since no further line will be read after a failure.
      buffer_.shrink_to_fit();
      return;
    }
    if (feed == std::string_view::npos) {
      buffer_.append(text);
      return;
    }
    // A line that arrives whole is read where it lies.
    std::string_view piece = text.substr(0, feed);
    // The line is copied only when part of it arrived earlier; append returns the buffer, so piece
    // then views the joined line.
    if (!buffer_.empty()) piece = buffer_.append(piece);
    line(piece);
    // Cleared only after line() has finished, because piece may point into buffer_.
    buffer_.clear();
    // The + 1 also drops the line feed itself.
    text.remove_prefix(feed + 1);
  }
}

void OllamaStreamReader::line(std::string_view line) {
  // Counted before the blank check, so blank lines take a number too.
  ++number_;
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = text::trim(line);
  if (line.empty()) return;

  auto frame = json::parse(line);
  if (!frame) {
    failure_ = failure(fmt::format("invalid Ollama stream record {}: {}", number_, frame.error().display()));
    return;
  }
  // This check comes after parsing, so invalid JSON after the terminal frame is reported as
  // invalid JSON, and a valid frame is reported as continuing the stream.
  if (terminal_) {
    failure_ = failure("Ollama stream continued after its terminal frame");
    return;
  }
  if (!frame->is_object()) {
    failure_ = failure("Ollama stream frame is not an object");
    return;
  }
  const json::Object& members = frame->as_object();
  // A non-null error becomes an ObservedProviderError, a typed link that can be found in the
  // chain. A string keeps its text; any other value is written out as JSON text.
  if (const json::Value* error = members.find("error"); error != nullptr && !error->is_null()) {
    const std::string text = error->is_string() ? std::string(error->as_string()) : json::json_value_to_text(*error);
    failure_ = core::ErrorChain(std::make_unique<ObservedProviderError>(fmt::format("Ollama response error: {}", text)));
    return;
  }
  if (const json::Value* message = members.find("message"); message != nullptr && !message->is_null()) {
    if (!message->is_object()) {
      failure_ = failure("Ollama stream message is not an object");
      return;
    }
    if (const json::Value* part = message->as_object().find("content"); part != nullptr && !part->is_null()) {
      if (!part->is_string()) {
        failure_ = failure("Ollama stream content is not a string");
        return;
      }
      // An absent or null message or content adds nothing, and the frame still goes on to its done
      // check.
      content_.append(part->as_string());
    }
  }
  const json::Value* done = members.find("done");
  // Every frame needs a boolean done, including frames that carry only content.
  if (done == nullptr || !done->is_bool()) {
    failure_ = failure("Ollama stream frame has no boolean done marker");
    return;
  }
  // The whole frame is kept as the terminal one; its content has already been appended above.
  if (done->as_bool()) terminal_ = std::move(*frame);
}

std::expected<void, core::ErrorChain> OllamaStreamReader::finish() {
  // The decoder is finished first so that a character cut off at the end is caught; its error is
  // returned ahead of any line failure.
  utf8_.finish();
  if (const auto& error = utf8_.error()) {
    return std::unexpected(failure(fmt::format("invalid Ollama stream UTF-8: {}", error->display())));
  }
  // A last piece without a line feed is a line too.
  if (!failure_ && !buffer_.empty()) {
    // The view into buffer_ stays valid during line(), because the buffer is cleared only
    // afterwards.
    line(buffer_);
    buffer_.clear();
  }
  if (failure_) return std::unexpected(std::move(*failure_));
  // Checked after failure_, so a bad line is reported in preference to a missing end.
  if (!terminal_) return std::unexpected(failure("Ollama stream ended before done"));
  const json::Value* message = terminal_->as_object().find("message");
  // line() lets a null message through; here, on the terminal frame, only a null can reach this
  // check, and it is refused because folded() needs an object to write into.
  if (message != nullptr && !message->is_object()) {
    return std::unexpected(failure("Ollama stream message is not an object"));
  }
  return {};
}

json::Value OllamaStreamReader::folded() {
  json::Object& frame = terminal_->as_object();
  json::Value* message = frame.find("message");
  if (message == nullptr) {
    // The message was absent, so the pointer is fetched again after inserting an empty object.
    frame.insert_or_assign("message", json::Value(json::Object()));
    message = frame.find("message");
  }
  // The terminal frame's own content is replaced by the content of the whole stream, which already
  // includes it.
  message->as_object().insert_or_assign("content", json::Value(content_.joined()));
  return std::move(*terminal_);
}

ChatReply OllamaStreamReader::reply(std::string model) {
  std::optional<ChatUsage> usage = ollama_usage(*terminal_);
  // The content is moved out of content_ here, so reply() is meant to run once. Usage is read from
  // the terminal frame and is none if either count is unusable.
  return ChatReply{released_room(strip_reasoning(std::move(content_.joined()))), std::move(model), usage};
}

std::optional<ChatUsage> ollama_usage(const json::Value& terminal) {
  return usage_from(&terminal, "prompt_eval_count", "eval_count");
}

std::expected<json::Value, core::ErrorChain> parse_ollama_ndjson(std::string_view body) {
  OllamaStreamReader reader;
  reader.feed(body);
  // The whole body is fed in one call; a verdict failure ends it before folded(), which needs a
  // terminal frame.
  if (auto judged = reader.finish(); !judged) return std::unexpected(std::move(judged.error()));
  return reader.folded();
}

}  // namespace vorn::inference
