#pragma once
// The journal verifier: the one gate every record of a run passes, on each
// append after its node is stored and before the head moves, and on a
// restore for every replayed record, oldest first. Both roads run the same
// rules against the same facts, so a journal accepted record by record while
// it was written is accepted again when it is restored, and ends with the
// same facts.
//
// A record is checked by the rules of its kind (each family's rules are free
// functions of their own); they check everything first and change the facts
// only when every check has passed. Then the after-step decides whether the
// record changed what the model sees, and if so moves `context_head` to the
// record's node.

#include <expected>

#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_record.hpp"
#include "agent-harness/src/verifier_context.hpp"

namespace vorn::harness {

// `node` is the node under verification, stored under `cid` (the CID of its
// canonical bytes, which both roads have in hand); its parent is the
// journal's head, which the caller moves only once this accepts.
std::expected<void, HarnessError> verify_journal_record(VerifierContext& context, const JournalNode& node,
                                                        const frame::Cid& cid);

// The rules of the run's own kinds.
// A `run` record can only open a chain: Integrity "nested run record".
std::expected<void, HarnessError> verify_run(VerifierContext& context, const journal::Run& record);
// A resume must start at the current head, under the run's authority, in a
// run that is not hermetic: Access "resume contract mismatch".
std::expected<void, HarnessError> verify_resume(VerifierContext& context, const journal::Resume& record);
// The unit, minted again from its source, joins the known units.
std::expected<void, HarnessError> verify_unit(VerifierContext& context, const journal::Unit& record);

}  // namespace vorn::harness
