#pragma once
// Turns of an agent run as a host journals them through a session: a
// request, its reply, and then an answer, a tool batch whose call returns and
// is delivered, or an answer followed by a re-read of the reply.

#include <string>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/tests/session_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "agent-harness/tests/tool_batch_fixtures.hpp"

namespace vorn::harness::testing {

enum class TurnKind { answer, tool_batch, answer_and_re_read };
inline constexpr TurnKind kTurnKinds[] = {TurnKind::answer, TurnKind::tool_batch, TurnKind::answer_and_re_read};

template <class T>
std::expected<void, HarnessError> as_void(const std::expected<T, HarnessError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// One turn whose user message, call id and texts are made of `tag`.
inline std::expected<void, HarnessError> record_turn(Session& session, const std::string& tag, TurnKind kind) {
  session.start_turn();
  const std::string user = R"({"content":")" + tag + R"(","role":"user"})";
  auto request = session.record_request(json_of(R"({"messages":[)" + user + R"(],"model":"m"})"), "openai");
  if (!request) return as_void(request);
  auto reply = session.record_reply(request->request, byte_view("reply to " + tag));
  if (!reply) return as_void(reply);
  if (kind == TurnKind::tool_batch) {
    const std::vector<json::Value> calls = {tool_call(tag)};
    auto invocations = session.begin_tool_batch(*reply, calls, batch_messages("openai", calls));
    if (!invocations) return as_void(invocations);
    const Cid& invocation = invocations->front();
    if (auto started = session.start_tool_call(invocation); !started) return started;
    auto returned = session.record_tool_return(invocation, byte_view("output of " + tag), ToolReturnInput::observed({}));
    if (!returned) return as_void(returned);
    return session.record_tool_delivery(invocation, tool_message("openai", tag, "output of " + tag));
  }
  if (auto text = session.record_model_message(*reply, "answer to " + tag); !text) return as_void(text);
  if (auto verdict = session.record_verdict(*reply, frame::VerdictKind::answer); !verdict) return verdict;
  if (kind == TurnKind::answer_and_re_read) return as_void(session.re_read(text_of(*reply), 2, 5));
  return {};
}

}  // namespace vorn::harness::testing
