// The reply readers when memory runs out: every allocation of feeding a body,
// judging it and taking the reply or completion is made to fail in turn.
// Each such run must end in std::bad_alloc, or in exactly what the run
// without a failure gives (a failure may only be absorbed where nothing it
// touched is shown), and the reader must be destroyed cleanly either way
// (the sanitizer build checks for leaks and bad frees).

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/writer.hpp"
#include "platform/testing/alloc_fault.hpp"
#include "vorn-inference/src/exchange.hpp"
#include "vorn-inference/src/ollama_stream.hpp"
#include "vorn-inference/src/openai_assemble.hpp"
#include "vorn-inference/src/reply_text.hpp"

namespace vorn::inference {
namespace {

using testing::AllocationFault;
using testing::sweep_allocation_failures;

constexpr std::string_view kBadAlloc = "std::bad_alloc";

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

// What one run of the Ollama reader gives: the folded terminal frame of one
// reader and the reply of another, or the failure with whether the server
// reported it.
template <class Disarm>
std::string ollama_run(std::string_view body, Disarm&& disarm) {
  OllamaStreamReader reader;
  for (std::string_view piece : pieces(body)) reader.feed(piece);
  auto judged = reader.finish();
  if (!judged) {
    disarm();
    return "error: " + judged.error().display() + (is_provider_error(judged.error()) ? " (provider)" : "");
  }
  OllamaStreamReader for_reply;
  for (std::string_view piece : pieces(body)) for_reply.feed(piece);
  if (!for_reply.finish()) {
    disarm();
    return "the second reader failed";
  }
  const ChatReply reply = for_reply.reply("m");
  json::Value folded = reader.folded();
  disarm();
  return json::json_value_to_text(folded) + " => " + shown_reply(reply);
}

// The same for the OpenAI-compatible assembler: the completion value of one
// assembler and the reply of another.
template <class Disarm>
std::string openai_run(std::string_view body, Disarm&& disarm) {
  OpenAiAssembler for_completion;
  OpenAiAssembler for_reply;
  for (std::string_view piece : pieces(body)) {
    for_completion.feed(piece);
    for_reply.feed(piece);
  }
  auto judged = for_completion.finish();
  if (!judged) {
    disarm();
    return "error: " + judged.error().display() + (core::has_provider_error(judged.error()) ? " (provider)" : "");
  }
  json::Value completion = for_completion.completion();
  if (!for_reply.finish()) {
    disarm();
    return "the second assembler failed";
  }
  const ChatReply reply = for_reply.reply("conf");
  disarm();
  return json::json_value_to_text(completion) + " => " + shown_reply(reply);
}

// Sweeps `run(disarm)`, which says what it gave and disarms before saying
// it; the failure points it counted. `what` names the run in messages.
template <class Run>
std::size_t sweep(std::string_view what, Run run) {
  const std::string whole = run([] {});
  return sweep_allocation_failures([&](AllocationFault& fault) {
    std::string outcome;
    try {
      outcome = run([&] { fault.disarm(); });
    } catch (const std::bad_alloc&) {
      fault.disarm();
      outcome = kBadAlloc;
    }
    fault.disarm();
    if (outcome != kBadAlloc) {
      EXPECT_EQ(outcome, whole) << "failing request " << fault.requests() << " of " << what;
    }
  });
}

TEST(ReplyReadersOutOfMemory, OllamaEndsInBadAllocOrItsOwnOutcome) {
  const std::string bodies[] = {
      // Content in several frames, reasoning to remove, usage in the terminal frame.
      "{\"message\":{\"role\":\"assistant\",\"content\":\"<think>plan it</think>\"},\"done\":false}\n"
      "{\"message\":{\"content\":\" the answer, \\u00e9\"},\"done\":false}\r\n\n"
      "{\"message\":{\"content\":\"!\"},\"done\":true,\"prompt_eval_count\":5,\"eval_count\":3}",
      // An error the server reported, and a record that does not read.
      "{\"message\":{\"content\":\"x\"},\"done\":false}\n{\"error\":{\"code\":503,\"why\":\"busy\"}}\n",
      "{\"message\":{\"content\":\"x\"},\"done\":false}\n{\"message\":{\"content\":\n",
      "{\"message\":{\"content\":\"x\"},\"done\":false}\n",
      "{\"done\":true}\n\xE2\x82",
  };
  std::size_t points = 0;
  for (const std::string& body : bodies) {
    points += sweep(body, [&](auto&& disarm) { return ollama_run(body, disarm); });
  }
  EXPECT_GT(points, 0u);
  RecordProperty("failure_points", static_cast<int>(points));
}

TEST(ReplyReadersOutOfMemory, OpenAiEndsInBadAllocOrItsOwnOutcome) {
  const auto data = [](std::string_view payload) { return "data: " + std::string(payload) + "\n\n"; };
  const std::string bodies[] = {
      // Content, both spellings of reasoning, tool calls (one with arguments
      // written again, one passed through), identity and usage.
      data(R"({"id":"r1","model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"<think>a</think>Hel"}}]})") +
          data(R"({"choices":[{"delta":{"content":"lo","reasoning_content":"r","reasoning":"s"}}]})") +
          data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c0","type":"function",)"
           R"("function":{"name":" f ","arguments":" {\"b\":1,"}}]}}]})") +
          data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"a\":[2]}"}},)"
               R"({"index":1,"function":{"name":"g","arguments":"7"}}]}}]})") +
          data(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})") +
          data(R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2}})") + "data: [DONE]\n",
      // An error frame, a malformed frame, a stream cut short, plain JSON.
      data(R"({"choices":[{"delta":{"content":"x"}}]})") + "event: error\n" + data(R"({"error":{"code":"503"}})"),
      "data: {x\n" + data(R"({"choices":[{"delta":{"content":"x"},"finish_reason":"stop"}]})") + "data: [DONE]\n",
      data(R"({"choices":[{"delta":{"content":"x"}}]})"),
      R"( {"choices":[{"message":{"content":"<think>p</think>plain"}}],"model":"s",)"
      R"("usage":{"prompt_tokens":1,"completion_tokens":1}})",
      R"({"object":"error","message":"bad","code":400})",
  };
  std::size_t points = 0;
  for (const std::string& body : bodies) {
    points += sweep(body, [&](auto&& disarm) { return openai_run(body, disarm); });
  }
  EXPECT_GT(points, 0u);
  RecordProperty("failure_points", static_cast<int>(points));
}

// A text long enough to go on in segments (small ones here), joined.
TEST(ReplyReadersOutOfMemory, ReplyTextEndsInBadAllocOrItsText) {
  const std::string pieces[] = {"head", std::string(30, 'a'), "b", std::string(50, 'c'), ""};
  const auto run = [&](auto&& disarm) {
    ReplyText text(16);
    for (const std::string& piece : pieces) text.append(piece);
    std::string joined = text.joined();
    text.append("tail");
    joined += "|" + text.joined();
    disarm();
    return joined;
  };
  const std::size_t points = sweep("a segmented text", run);
  EXPECT_GT(points, 0u);
  RecordProperty("failure_points", static_cast<int>(points));
}

}  // namespace
}  // namespace vorn::inference
