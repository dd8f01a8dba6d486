#pragma once
// How the journal verifier admits the event that a record names, on every
// append and on every record a restore replays. In order, the first failure
// ending it:
//   1. the event node's typed load;
//   2. the frame's admission rules against the events the run has admitted
//      (a parent the run never admitted is absent; an EventError becomes
//      Integrity with its text);
//   3. its `seq` must be the position the naming record takes in the chain,
//      the journal's length (Integrity "event occurrence differs from
//      its journal position"), so an event cannot be journalled twice or
//      out of place;
//   4. its root event's typed load, and the root's and the payload's
//      material read back and re-hashed;
//   5. an operator observation must be the occurrence its own root records
//      (Integrity "operator event root differs from its occurrence"); any
//      other observation, intervention or verdict must name the run's active
//      root (Integrity "event names a different active root"); a retrieval
//      has no root rule; an elision must match its unit and the bytes of the
//      event it was derived from.
// It reads the store and the facts and changes nothing: the branch that
// called it records the event once its own rules hold.

#include <expected>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/verifier_context.hpp"

namespace vorn::harness {

struct JournalFacts;

std::expected<frame::EventNode, HarnessError> verify_event_admission(const JournalView& journal,
                                                                     const frame::Cid& event);

// The second step on its own, which the session also applies to every event it builds
// before storing it: only parents the run admitted are offered to the
// frame's rules, which name any other as absent.
std::expected<void, HarnessError> admit_among_known_events(const JournalFacts& facts, const frame::EventNode& node);

}  // namespace vorn::harness
