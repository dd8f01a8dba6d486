#pragma once
// The journal verifier's rules for the records that move material out of the
// model's context and back: `packet` (the units one projection elided, with
// their elision events) and `retrieval` (the receipt of one bounded re-read). Each checks everything
// first and changes the facts only when all checks hold; the one exception is
// a retrieval's events, each recorded as soon as its part has passed.

#include <expected>

#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_record.hpp"
#include "agent-harness/src/verifier_context.hpp"

namespace vorn::harness {

// The packet node must have at most one parent, know all its units, continue
// the packet chain and name one elision event per unit, in order (Integrity
// "packet closure is incomplete"). The packet becomes the current one.
std::expected<void, HarnessError> verify_packet(VerifierContext& context, const journal::Packet& record);

// The receipt must declare a range within its total and no longer than
// max_slice_bytes, and the re-read it records must come out again, byte for
// byte, under the contract's whole fetch and dereference budgets; its parents
// are the followed pointer and the part events; every part's event must be a
// retrieval of exactly that part's source holding exactly its bytes. The page
// text then names the part events in retrieval_receipts.
std::expected<void, HarnessError> verify_retrieval(VerifierContext& context, const journal::Retrieval& record);

}  // namespace vorn::harness
