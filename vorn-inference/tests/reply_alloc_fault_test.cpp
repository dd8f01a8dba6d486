// The reply readers when memory runs out: every allocation of feeding a body,
// judging it and taking the reply or completion is made to fail in turn.
// Each such run must end in std::bad_alloc with nothing kept, or in exactly
// what the run without a failure gives (a failure may only be absorbed where
// nothing it touched is shown), and the reader must be destroyed cleanly
// either way (the sanitizer build checks for leaks and bad frees). Each body
// is a sweep of its own, which fails when it makes nothing fail.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/writer.hpp"
#include "platform/testing/alloc_sweep.hpp"
#include "vorn-inference/src/exchange.hpp"
#include "vorn-inference/src/ollama_stream.hpp"
#include "vorn-inference/src/openai_assemble.hpp"
#include "vorn-inference/src/reply_text.hpp"

namespace vorn::inference {
namespace {

using testing::sweep_operation;

// The body in three pieces, cut inside lines, so that the unfinished line is
// kept and joined as well as read where it lies.
std::vector<std::string_view> pieces(std::string_view body) {
  const std::size_t third = body.size() / 3;
  return {body.substr(0, third), body.substr(third, third), body.substr(2 * third)};
}

std::string shown_reply(const ChatReply& reply) {
  std::string text = reply.content + "|" + reply.model_id;
  if (reply.usage) {
    text += "|" + std::to_string(reply.usage->prompt_tokens) + "/" + std::to_string(reply.usage->completion_tokens);
  }
  return text;
}

// What one run of a reader over a body gave, kept once the run is over (a run
// that ran out of memory leaves it as made): the failure, with whether the
// server reported it, or the value of one reader (the folded terminal frame,
// the completion) and the reply of a second one. Shown with no fault armed.
struct ReaderRun {
  std::optional<core::ErrorChain> failure;
  bool provider = false;
  bool second_failed = false;  // the second reader failed where the first did not
  std::optional<json::Value> value;
  std::optional<ChatReply> reply;
};

std::string shown_run(const ReaderRun& run) {
  if (run.failure) return "error: " + run.failure->display() + (run.provider ? " (provider)" : "");
  if (run.second_failed) return "the second reader failed";
  if (!run.value || !run.reply) return "not run";
  return json::json_value_to_text(*run.value) + " => " + shown_reply(*run.reply);
}

void read_with_ollama(std::string_view body, ReaderRun& run) {
  OllamaStreamReader reader;
  for (std::string_view piece : pieces(body)) reader.feed(piece);
  auto judged = reader.finish();
  if (!judged) {
    run.provider = is_provider_error(judged.error());
    run.failure = std::move(judged.error());
    return;
  }
  OllamaStreamReader for_reply;
  for (std::string_view piece : pieces(body)) for_reply.feed(piece);
  if (!for_reply.finish()) {
    run.second_failed = true;
    return;
  }
  ChatReply reply = for_reply.reply("m");
  json::Value folded = reader.folded();
  run.value = std::move(folded);
  run.reply = std::move(reply);
}

void read_with_openai(std::string_view body, ReaderRun& run) {
  OpenAiAssembler for_completion;
  OpenAiAssembler for_reply;
  for (std::string_view piece : pieces(body)) {
    for_completion.feed(piece);
    for_reply.feed(piece);
  }
  auto judged = for_completion.finish();
  if (!judged) {
    run.provider = core::has_provider_error(judged.error());
    run.failure = std::move(judged.error());
    return;
  }
  json::Value completion = for_completion.completion();
  if (!for_reply.finish()) {
    run.second_failed = true;
    return;
  }
  ChatReply reply = for_reply.reply("conf");
  run.value = std::move(completion);
  run.reply = std::move(reply);
}

struct Body {
  const char* name;
  std::string text;
};

TEST(ReplyReadersOutOfMemory, OllamaEndsInBadAllocOrItsOwnOutcome) {
  const Body bodies[] = {
      {"content in frames, reasoning, usage",
       "{\"message\":{\"role\":\"assistant\",\"content\":\"<think>plan it</think>\"},\"done\":false}\n"
       "{\"message\":{\"content\":\" the answer, \\u00e9\"},\"done\":false}\r\n\n"
       "{\"message\":{\"content\":\"!\"},\"done\":true,\"prompt_eval_count\":5,\"eval_count\":3}"},
      {"an error the server reported",
       "{\"message\":{\"content\":\"x\"},\"done\":false}\n{\"error\":{\"code\":503,\"why\":\"busy\"}}\n"},
      {"a record that does not read", "{\"message\":{\"content\":\"x\"},\"done\":false}\n{\"message\":{\"content\":\n"},
      {"no terminal frame", "{\"message\":{\"content\":\"x\"},\"done\":false}\n"},
      {"a cut character after the terminal frame", "{\"done\":true}\n\xE2\x82"},
  };
  for (const Body& body : bodies) {
    sweep_operation(
        std::string("Ollama reader, ") + body.name, [] { return ReaderRun{}; },
        [&](ReaderRun& run) { read_with_ollama(body.text, run); }, shown_run);
  }
}

TEST(ReplyReadersOutOfMemory, OpenAiEndsInBadAllocOrItsOwnOutcome) {
  const auto data = [](std::string_view payload) { return "data: " + std::string(payload) + "\n\n"; };
  const Body bodies[] = {
      // Both spellings of reasoning, tool calls (one with arguments written
      // again, one passed through), identity and usage.
      {"content, reasoning, tool calls, usage",
       data(R"({"id":"r1","model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"<think>a</think>Hel"}}]})") +
           data(R"({"choices":[{"delta":{"content":"lo","reasoning_content":"r","reasoning":"s"}}]})") +
           data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c0","type":"function",)"
                R"("function":{"name":" f ","arguments":" {\"b\":1,"}}]}}]})") +
           data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"a\":[2]}"}},)"
                R"({"index":1,"function":{"name":"g","arguments":"7"}}]}}]})") +
           data(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})") +
           data(R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2}})") + "data: [DONE]\n"},
      {"an error frame",
       data(R"({"choices":[{"delta":{"content":"x"}}]})") + "event: error\n" + data(R"({"error":{"code":"503"}})")},
      {"a malformed frame",
       "data: {x\n" + data(R"({"choices":[{"delta":{"content":"x"},"finish_reason":"stop"}]})") + "data: [DONE]\n"},
      {"a stream cut short", data(R"({"choices":[{"delta":{"content":"x"}}]})")},
      {"plain JSON", R"( {"choices":[{"message":{"content":"<think>p</think>plain"}}],"model":"s",)"
                     R"("usage":{"prompt_tokens":1,"completion_tokens":1}})"},
      {"a plain JSON error", R"({"object":"error","message":"bad","code":400})"},
  };
  for (const Body& body : bodies) {
    sweep_operation(
        std::string("OpenAI assembler, ") + body.name, [] { return ReaderRun{}; },
        [&](ReaderRun& run) { read_with_openai(body.text, run); }, shown_run);
  }
}

// A text long enough to go on in segments (small ones here), joined; then
// appended to once joined, and joined again.
TEST(ReplyReadersOutOfMemory, ReplyTextEndsInBadAllocOrItsText) {
  struct Joined {
    std::optional<std::string> first;
    std::optional<std::string> second;
  };
  const std::string pieces[] = {"head", std::string(30, 'a'), "b", std::string(50, 'c'), ""};
  sweep_operation(
      "a segmented text", [] { return Joined{}; },
      [&](Joined& joined) {
        ReplyText text(16);
        for (const std::string& piece : pieces) text.append(piece);
        std::string first = text.joined();
        text.append("tail");
        std::string second = text.joined();
        joined.first = std::move(first);
        joined.second = std::move(second);
      },
      [](const Joined& joined) {
        return joined.first && joined.second ? *joined.first + "|" + *joined.second : std::string("not run");
      });
}

}  // namespace
}  // namespace vorn::inference
