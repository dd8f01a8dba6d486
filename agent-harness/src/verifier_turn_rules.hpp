#pragma once
// The journal verifier's rules for the records of one model turn: the
// operator's and the harness's observations and interventions, the model's
// reply to a recorded request, its assistant text, its adjudication by a
// verdict or a failure, its control outcome, and the intervention that
// stands in for a request. Each rule admits the event its record names
// (event_admission.hpp), binds the event's kind, origin and causal parents
// to the facts of the turn, and changes the facts only once every check has
// passed; the first broken check is the error (Integrity unless noted).
//
// The life of a reply in the facts: `reply` puts it into `replies`,
// `unadjudicated_replies` and `current_reply`; at most one `model_message`
// (`answered_replies`); one `verdict`, `failure` or `outcome` (or a tool
// batch) takes it out of `unadjudicated_replies`. Its control outcome may
// move from continue or tool_dispatch to incomplete, cancelled or failed,
// and never away from await_operator, deliver, incomplete, cancelled or
// failed. While the reply's tool batch is open, await_operator is refused;
// once every slot of it is settled, await_operator follows tool_dispatch
// without a question verdict.

#include <expected>

#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_record.hpp"
#include "agent-harness/src/verifier_context.hpp"

namespace vorn::harness {

// Observation or elision; an operator observation closes no open tool
// batch and makes its root the run's active root.
std::expected<void, HarnessError> verify_observation(VerifierContext& context, const journal::Observation& record);
std::expected<void, HarnessError> verify_intervention(VerifierContext& context, const journal::Intervention& record);
std::expected<void, HarnessError> verify_reply(VerifierContext& context, const journal::Reply& record);
std::expected<void, HarnessError> verify_model_message(VerifierContext& context, const journal::ModelMessage& record);
std::expected<void, HarnessError> verify_verdict(VerifierContext& context, const journal::Verdict& record);
std::expected<void, HarnessError> verify_failure(VerifierContext& context, const journal::Failure& record);
std::expected<void, HarnessError> verify_outcome(VerifierContext& context, const journal::Outcome& record);
// Access "intervention has no admitted request" for a request the run never
// admitted; the request must still replay to its committed body.
std::expected<void, HarnessError> verify_request_intervention(VerifierContext& context,
                                                              const journal::RequestIntervention& record);

}  // namespace vorn::harness
