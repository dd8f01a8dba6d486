#pragma once
// The verifier's rules for the records that decide what the model is sent:
// a `projection` (the entries of a context and the template they render
// into), a `request` (the rendered body it committed to) and a `transcript`
// (the conversation replaced by a list of events). Every event they name
// must be admitted and unaltered, a projection must render, a request must
// replay to its commitment, and the provider format cannot change within a
// run. Each changes the facts only once all its checks have passed.

#include <expected>

#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_record.hpp"
#include "agent-harness/src/verifier_context.hpp"

namespace vorn::harness {

std::expected<void, HarnessError> verify_projection(VerifierContext& context, const journal::Projection& record);
std::expected<void, HarnessError> verify_request(VerifierContext& context, const journal::Request& record);
std::expected<void, HarnessError> verify_transcript(VerifierContext& context, const journal::Transcript& record);

}  // namespace vorn::harness
