// Time per render of a request body from a projection of 200 messages
// holding about 1 MB of text, for each renderer. A render reads and
// re-hashes the template and every message source, parses them, shapes the
// messages and writes the body; a recorded request renders three times.
//   render_bench OUT-DIR ROUNDS
// Writes OUT-DIR/<renderer>.json (the body) and prints one line per
// renderer: "<renderer> <seconds per render> <body bytes>".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/message_rules.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/session.hpp"
#include "platform/json/value.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn;
using namespace vorn::harness;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

template <class T>
T must(std::expected<T, HarnessError> result) {
  if (!result) die(result.error().display());
  return std::move(*result);
}

// Conversation turns with text of about 5 KB each: user questions, assistant
// answers with a tool call every fourth turn, and the tool's output.
std::vector<json::Value> conversation(std::size_t count) {
  std::vector<json::Value> messages;
  std::string text;
  for (int line = 0; text.size() < 5000; ++line)
    text += "line " + std::to_string(line) + ": \"quoted\" text with a tab\tand ünïcödé — end\n";
  json::Object system;
  system.insert_or_assign("role", json::Value("system"));
  system.insert_or_assign("content", json::Value("You are a careful assistant."));
  messages.emplace_back(std::move(system));
  for (std::size_t i = 1; i < count; ++i) {
    json::Object message;
    const std::size_t turn = i % 4;
    message.insert_or_assign("role", json::Value(turn == 1 ? "user" : turn == 3 ? "tool" : "assistant"));
    message.insert_or_assign("content", json::Value(text + std::to_string(i)));
    if (turn == 2) {
      json::Object function;
      function.insert_or_assign("name", json::Value("read_file"));
      function.insert_or_assign("arguments", json::Value(R"({"path":"src/a.cpp","line":)" + std::to_string(i) + "}"));
      json::Object call;
      call.insert_or_assign("id", json::Value("call_" + std::to_string(i)));
      call.insert_or_assign("type", json::Value("function"));
      call.insert_or_assign("function", json::Value(std::move(function)));
      message.insert_or_assign("tool_calls", json::Value(json::Array{json::Value(std::move(call))}));
    }
    if (turn == 3) message.insert_or_assign("tool_call_id", json::Value("call_" + std::to_string(i - 1)));
    messages.emplace_back(std::move(message));
  }
  return messages;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: render_bench OUT-DIR ROUNDS");
  const std::string out_dir = argv[1];
  const int rounds = std::atoi(argv[2]);
  FrameStore store = must(open_store_memory(64u << 20));

  std::vector<Entry> entries;
  for (const json::Value& message : conversation(200)) {
    const std::string bytes = compact_json(message);
    const frame::Cid source = must(store.put_source(byte_view(bytes)));
    entries.push_back(Entry{source, source, message_role(message), frame::Span{0, bytes.size()}});
  }
  struct Renderer {
    std::string_view id;
    std::string_view field;
  };
  const Renderer renderers[] = {{kJsonMessagesRenderer, "messages"},
                                {kOpenAiMessagesRenderer, "messages"},
                                {kAnthropicMessagesRenderer, "messages"},
                                {kResponsesMessagesRenderer, "input"}};
  for (const Renderer& renderer : renderers) {
    const std::string template_text =
        R"({"max_tokens":4096,"model":"bench-model","stream":true,"temperature":0.25,")" + std::string(renderer.field) +
        R"(":[]})";
    const frame::Cid template_cid = must(store.put_source(byte_view(template_text)));
    const Projection projection{1, std::string(renderer.id), std::string(renderer.field), template_cid, entries};
    std::string body = must(render_projection(projection, store));
    const Clock::time_point start = Clock::now();
    for (int round = 0; round < rounds; ++round) body = must(render_projection(projection, store));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / rounds;
    std::ofstream(out_dir + "/" + std::string(renderer.id) + ".json", std::ios::binary) << body;
    std::printf("%s %.9f %zu\n", std::string(renderer.id).c_str(), seconds, body.size());
  }
  return 0;
}
