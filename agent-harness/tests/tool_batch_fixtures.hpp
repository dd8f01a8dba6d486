#pragma once
// What the tool-batch suites share: a session whose latest model reply is
// still pending, the normalized calls and assistant envelope of a batch in
// each provider format, and tool messages in each format's shape.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/tests/session_fixtures.hpp"

namespace vorn::harness::testing {

inline std::string message_key(std::string_view format) { return format == "responses" ? "input" : "messages"; }

// Records a request with one user message "go" in `format`, then a model
// reply to it, and returns the reply's event.
inline Cid record_pending_reply(Session& session, std::string_view format, std::string_view bytes = "reply") {
  const RequestCommit commit =
      session.record_request(json_of(R"({")" + message_key(format) + R"(":[{"content":"go","role":"user"}]})"), format)
          .value();
  CidSet dispatched;
  const Projection projection = load_projection(session.store(), commit.projection).value();
  for (const Entry& entry : projection.entries) dispatched.insert(entry.event);
  const Cid reply = session
                        .admit_event(frame::Origin::model, frame::EventKind::observation(), byte_view(bytes),
                                     std::move(dispatched), {}, 0)
                        .value()
                        .cid;
  EXPECT_TRUE(session.append(journal::Reply{reply, commit.request}));
  // Kept by the reply's own verifier rule where that is present; set here so
  // the batch finds its reply pending either way.
  facts_of(session).unadjudicated_replies.insert(reply);
  return reply;
}

// {"function":{"arguments":{},"name":<name>},"id":<id>}
inline json::Value tool_call(std::string_view id, std::string_view name = "f") {
  return json_of(R"({"function":{"arguments":{},"name":")" + std::string(name) + R"("},"id":")" + std::string(id) +
                 R"("})");
}

inline std::vector<json::Value> tool_calls(std::initializer_list<std::string_view> ids, std::string_view name = "f") {
  std::vector<json::Value> calls;
  for (std::string_view id : ids) calls.push_back(tool_call(id, name));
  return calls;
}

// The request's user message, then the assistant's calls in the format's shape.
inline std::vector<json::Value> batch_messages(std::string_view format, const std::vector<json::Value>& calls) {
  std::vector<json::Value> messages = {json_of(R"({"content":"go","role":"user"})")};
  if (format == "responses") {
    for (const json::Value& call : calls) {
      const json::Object& function = call.as_object().find("function")->as_object();
      json::Object item;
      item.insert_or_assign("type", json::Value("function_call"));
      item.insert_or_assign("call_id", *call.as_object().find("id"));
      item.insert_or_assign("name", *function.find("name"));
      item.insert_or_assign("arguments", json::Value("{}"));
      messages.emplace_back(std::move(item));
    }
    return messages;
  }
  json::Object assistant;
  assistant.insert_or_assign("role", json::Value("assistant"));
  assistant.insert_or_assign("content", json::Value(""));
  json::Array listed;
  for (const json::Value& call : calls) listed.push_back(call);
  assistant.insert_or_assign("tool_calls", json::Value(std::move(listed)));
  messages.emplace_back(std::move(assistant));
  return messages;
}

// The tool message carrying `content` for the call `id` in the format's shape.
inline json::Value tool_message(std::string_view format, std::string_view id, std::string_view content) {
  json::Object message;
  if (format == "responses") {
    message.insert_or_assign("type", json::Value("function_call_output"));
    message.insert_or_assign("call_id", json::Value(id));
    message.insert_or_assign("output", json::Value(content));
  } else {
    message.insert_or_assign("role", json::Value("tool"));
    message.insert_or_assign("content", json::Value(content));
    if (format != "ollama") message.insert_or_assign("tool_call_id", json::Value(id));
  }
  return json::Value(std::move(message));
}

// A session in `format` with a batch of `ids` begun on its pending reply.
struct BatchFixture {
  Session session;
  std::string format;
  Cid reply;
  std::vector<Cid> invocations;

  explicit BatchFixture(std::initializer_list<std::string_view> ids, std::string_view format_word = "openai",
                        std::string_view name = "f")
      : session(fresh_session()), format(format_word) {
    reply = record_pending_reply(session, format);
    const std::vector<json::Value> calls = tool_calls(ids, name);
    invocations = session.begin_tool_batch(reply, calls, batch_messages(format, calls)).value();
  }

  const ToolSlot& slot(std::size_t i) const { return session.facts().tool_slots.at(invocations.at(i)); }
  const frame::EventNode& event(const Cid& cid) const { return session.facts().events.at(cid); }
  std::string payload(const Cid& cid) const {
    return session.store().read_source_verified(event(cid).payload.payload).value();
  }

  // Starts call i and records `bytes` as its return.
  Cid returned(std::size_t i, std::string_view bytes, ToolReturnInput input = ToolReturnInput::observed({})) {
    EXPECT_TRUE(session.start_tool_call(invocations.at(i)));
    return session.record_tool_return(invocations.at(i), byte_view(bytes), input).value();
  }
  std::expected<void, HarnessError> deliver(std::size_t i, std::string_view content) {
    const std::string id(slot(i).call.as_object().find("id")->as_string());
    return session.record_tool_delivery(invocations.at(i), tool_message(format, id, content));
  }
};

}  // namespace vorn::harness::testing
