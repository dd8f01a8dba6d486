#pragma once
// A session in the middle of a model turn: one recorded request whose only
// message is the operator's "hi", and a pending reply to it.

#include <string_view>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/tests/session_fixtures.hpp"

namespace vorn::harness::testing {

struct OpenTurn {
  Session session;
  Cid run_root;  // the root before the operator spoke
  RequestCommit request;
  Cid prompt;  // the event of the request's only entry
  Cid reply;
};

inline OpenTurn open_turn(std::string_view reply_bytes = R"({"content":"ok","role":"assistant"})") {
  Session session = fresh_session();
  const Cid run_root = session.root();
  RequestCommit request = session.record_request(json_of(R"({"messages":"hi","model":"m"})"), "openai").value();
  const Cid prompt = load_projection(session.store(), request.projection).value().entries.at(0).event;
  const Cid reply = session.record_reply(request.request, byte_view(reply_bytes)).value();
  return OpenTurn{std::move(session), run_root, std::move(request), prompt, reply};
}

// The bytes an admitted event carries.
inline std::string payload_of(const Session& session, const Cid& event) {
  const frame::EventNode node = load_event_node(session.store(), event).value();
  return session.store().read_source_verified(node.payload.payload).value();
}

// The event named by the record at the session's head.
inline Cid head_event(const Session& session) {
  const JournalNode node = decode_journal_node(byte_view(session.store().read_record_checked(session.head()).value())).value();
  return std::visit(
      [](const auto& record) -> Cid {
        if constexpr (requires { record.event; }) return record.event;
        else return Cid{};
      },
      node.payload);
}

// Stores an event node as given, bypassing the session's own admission, for
// journals the session would never write.
inline Cid store_event_node(Session& session, const frame::EventNode& node) {
  return put_canonical_record(session.store(), frame::encode_event_node(node)).value();
}

}  // namespace vorn::harness::testing
