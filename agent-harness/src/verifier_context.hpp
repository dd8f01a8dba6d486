#pragma once
// What the journal verifier sees of a session, and no more: the run's store
// (to read), its contract, the facts its journal has established, where the
// journal stands (head and length), and the memo of what the session just
// decoded. The composition checks and the event admission read a
// JournalView. A verifier rule gets a VerifierContext: the same view, and the
// one writable reference to the facts, through which it records what it
// accepted once every one of its checks has held. Neither can store, append,
// latch or move the head; the session builds the context for one record,
// runs the verifier, and moves its head itself once the record is accepted.
//
// Both hold references to the session's parts, which must outlive them.

#include <cstdint>

#include "agent-frame/src/cid.hpp"

namespace vorn::harness {

class FrameStore;
struct JournalFacts;
struct RecordMemo;
struct SessionConfig;

struct JournalView {
  const FrameStore& store;
  const SessionConfig& config;
  const JournalFacts& facts;
  RecordMemo& memo;          // a cache of derived values, never a source of truth (record_memo.hpp)
  frame::Cid head;           // the latest accepted node: the parent of a record under verification
  std::uint64_t journal_len;  // nodes accepted so far, the run node included
};

struct VerifierContext : JournalView {
  JournalFacts& accepted;  // the same facts as `facts`, to record what the rule accepted
};

}  // namespace vorn::harness
