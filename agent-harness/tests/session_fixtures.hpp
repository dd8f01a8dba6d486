#pragma once
// What the session suites share: a fresh session in memory, JSON messages
// from text, the latch text as a caller sees it, and the session's insides.

#include <string>
#include <string_view>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/json/reader.hpp"

namespace vorn::harness::testing {

inline const std::string kLatchDisplay = "frame storage: " + std::string(kLatchText);

// Past the session's interface, for states no journal leads to: facts the
// verifier would never accept, a turn already spent, the memo's contents.
struct SessionInternals {
  static JournalFacts& facts(Session& session) { return session.facts_; }
  static TurnBudget& turn(Session& session) { return session.turn_; }
  static const RecordMemo& memo(const Session& session) { return session.memo_; }
};
inline JournalFacts& facts_of(Session& session) { return SessionInternals::facts(session); }

// An event the session admits (and stores) without journalling it, at the
// depth its origin takes: 1 for the harness, 0 otherwise.
inline Cid admitted(Session& session, frame::Origin origin, const frame::EventKind& kind, std::string_view payload,
                    CidSet parents, CidSet sources = {}) {
  const std::uint32_t depth = origin == frame::Origin::harness ? 1 : 0;
  return session.admit_event(origin, kind, byte_view(payload), std::move(parents), std::move(sources), depth)
      .value()
      .cid;
}

inline Session fresh_session(SessionConfig config = {}) { return Session::in_memory(std::move(config)).value(); }

inline json::Value json_of(std::string_view text) { return json::parse(text).value(); }
// The elements of a JSON array text.
inline std::vector<json::Value> messages_of(std::string_view array) {
  const json::Value list = json_of(array);
  return std::vector<json::Value>(list.as_array().begin(), list.as_array().end());
}

}  // namespace vorn::harness::testing
