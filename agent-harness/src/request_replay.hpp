#pragma once
// Replaying a journalled request: rebuilding its body from the store alone
// and proving it is the body that was dispatched. A request made under an
// accepted composition also proves that the composition still stands.

#include <expected>
#include <string>

#include "agent-harness/src/context_records.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"

namespace vorn::harness {

struct RecordMemo;

// The body of `request`, re-rendered from its projection and equal to the
// committed source (Integrity "request replay differs from dispatch
// commitment" otherwise). With a composition, first: the decision must be
// version 1, Accepted and lead to the request's projection (Integrity
// "request names a refused or different composition"); the submission its
// proposal event carries must name the decision's queued proposal, catalog
// and actor, and the catalog the decision's policy (Integrity "request
// composition attribution differs"); a queued proposal must hold the same
// changes and actor (Integrity "queued proposal differs from dispatched
// decision"); every record and projection the decision rests on must load
// and render. Load, read and render failures pass through. Reads only; with
// a memo, the request's own projection is loaded and rendered, and its
// committed source read, through it.
std::expected<std::string, HarnessError> check_request_replay(const FrameStore& store, const RequestRecord& request,
                                                              RecordMemo* memo = nullptr);

}  // namespace vorn::harness
