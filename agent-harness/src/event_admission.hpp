#pragma once
// Admitting, inside the verifier, the event a journal record names. The
// event node is read back from the store (never trusted from the writer) and
// must pass the frame's admission rules against the events the journal has
// already admitted, and the journal's own occurrence rules:
//   - its `seq` is the position the naming record takes in the chain (the
//     number of nodes accepted so far, the `run` node included), so an event
//     cannot be replayed into another place of the journal;
//   - an operator observation opens a root of its own, which must record
//     exactly this occurrence (kind operator_prompt, its payload, its seq);
//     every other observation, intervention and verdict must name the run's
//     active operator root; retrievals and elisions keep their source's root;
//   - an elision must match the unit it names and its source's material.
// It reads only; the caller records the event once its own rules pass.

#include <expected>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/harness_error.hpp"

namespace vorn::harness {

class Session;

std::expected<frame::EventNode, HarnessError> verify_event_admission(const Session& session, const frame::Cid& event);

}  // namespace vorn::harness
