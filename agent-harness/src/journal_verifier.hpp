#pragma once
// The journal verifier: the one gate every record passes, on each append
// after its node is stored and before the head moves (and, on a restore, for
// every replayed record). It checks the record against the run's facts and,
// when it accepts, advances them by what the record introduces.
//
// This form refuses a `run` record after the start and a request whose
// projection no longer renders to its committed body; it accepts every other
// record whose named records load, and keeps the
// facts the session itself reads: the events a record admits, the roots of
// operator observations, requests and the provider format they pin,
// projections, and the context and transcript lists.

#include <expected>

#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_record.hpp"

namespace vorn::harness {

class Session;

std::expected<void, HarnessError> verify_journal_record(Session& session, const JournalNode& node);

}  // namespace vorn::harness
