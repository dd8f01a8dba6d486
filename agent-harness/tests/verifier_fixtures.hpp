#pragma once
// A journal under verification without a session: the verifier's context
// over a memory store, a contract, and facts a test sets as it likes. A
// record the verifier accepts moves the head and the length, as an append
// would; nothing is stored for the node itself, which the verifier never
// reads back.

#include <cstdint>
#include <expected>
#include <string_view>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/journal_record.hpp"
#include "agent-harness/src/journal_verifier.hpp"
#include "agent-harness/src/record_memo.hpp"
#include "agent-harness/src/session_config.hpp"
#include "agent-harness/tests/store_fixtures.hpp"

namespace vorn::harness::testing {

struct JournalUnderTest {
  FrameStore store = open_store_memory(1 << 20).value();
  SessionConfig config;
  JournalFacts facts;
  RecordMemo memo;
  Cid head = record_cid("run node");
  std::uint64_t length = 1;

  std::expected<void, HarnessError> verify(JournalRecord record) {
    const JournalNode node{std::move(record), CidSet{head}};
    const Cid cid = frame::profile_cid(frame::kDagCborCodec, encode_journal_node(node));
    VerifierContext context{{store, config, facts, memo, head, length}, facts};
    auto verified = verify_journal_record(context, node, cid);
    if (verified) {
      head = cid;
      ++length;
    }
    return verified;
  }

  // An event the run knows, carrying `payload`, as if a record had admitted it.
  Cid known_event(std::string_view payload) {
    const Cid material = store.put_source(byte_view(payload)).value();
    const frame::EventNode node{frame::EventBody{record_cid("root"), frame::Origin::operator_,
                                                 frame::EventKind::observation(), material, length, {}, 0},
                                {}};
    const Cid cid = frame::profile_cid(frame::kDagCborCodec, frame::encode_event_node(node));
    facts.events.insert_or_assign(cid, node);
    return cid;
  }
};

}  // namespace vorn::harness::testing
