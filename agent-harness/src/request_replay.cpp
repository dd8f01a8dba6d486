/*
 * Checks a journalled request by rebuilding its body from stored records. When the request names a
 * composition, check_request_replay first runs check_composition. That loads the decision,
 * catalog, proposal event and submission, cross-checks their fields, and requires each projection
 * they name to render. rendered_body then renders the request's own projection, through a
 * RecordMemo when one is given. The body must match both the commitment's raw CID and the bytes
 * stored under it; any helper failure returns at once.
 */
#include "agent-harness/src/request_replay.hpp"

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/composition_records.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/record_memo.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

// The render is run only for its failure and the body is discarded, so a projection that loads but
// cannot render fails the check.
std::expected<void, HarnessError> check_renders(const FrameStore& store, const Cid& projection_cid) {
  auto projection = load_projection(store, projection_cid);
  if (!projection) return std::unexpected(std::move(projection.error()));
  auto body = render_projection(*projection, store);
  if (!body) return std::unexpected(std::move(body.error()));
  return {};
}

std::expected<void, HarnessError> check_queued(const FrameStore& store, const Submission& submission) {
  // Callers must ensure submission.queued holds a value; check_composition calls this only when it
  // does.
  auto queued = load_queued(store, *submission.queued);
  if (!queued) return std::unexpected(std::move(queued.error()));
  auto queued_catalog = load_catalog(store, queued->catalog);
  if (!queued_catalog) return std::unexpected(std::move(queued_catalog.error()));
  // Both the before and universe projections of the queued catalog must render.
  for (const Cid& projection : {queued_catalog->before, queued_catalog->universe})
    if (auto renders = check_renders(store, projection); !renders) return renders;
  auto actor = load_actor(store, submission.actor);
  if (!actor) return std::unexpected(std::move(actor.error()));
  // The actor is compared as the loaded record, so the queued proposal's actor must equal the
  // actor stored under submission.actor.
  if (queued->proposal.changes != submission.proposal.changes || queued->actor != *actor)
    return std::unexpected(HarnessError::integrity("queued proposal differs from dispatched decision"));
  return {};
}

// The accepted composition a request names still stands: its records load
// and agree with one another, and the projections it rests on still render.
std::expected<void, HarnessError> check_composition(const FrameStore& store, const RequestRecord& request) {
  // request.composition must hold a value here; check_request_replay calls this only when it does.
  auto decision = load_decision(store, *request.composition);
  if (!decision) return std::unexpected(std::move(decision.error()));
  // Only an accepted version-1 decision whose after projection is this request's projection
  // passes.
  if (decision->version != 1 || decision->outcome != DecisionOutcome::accepted() ||
      decision->after != request.projection)
    return std::unexpected(HarnessError::integrity("request names a refused or different composition"));

  auto catalog = load_catalog(store, decision->catalog);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  auto proposal_event = load_event_node(store, decision->proposal);
  if (!proposal_event) return std::unexpected(std::move(proposal_event.error()));
  // The proposal event's payload names a source holding the encoded submission, read with
  // verification; a decode failure is reported as Integrity.
  auto submission_bytes = store.read_source_verified(proposal_event->payload.payload);
  if (!submission_bytes) return std::unexpected(std::move(submission_bytes.error()));
  auto submission = load_submission(byte_view(*submission_bytes));
  if (!submission) return std::unexpected(codec_error_to_integrity(submission.error()));

  // Each link must match exactly, so for queued both must be absent or both name the same CID.
  if (submission->queued != decision->queued || submission->catalog != decision->catalog ||
      submission->actor != decision->actor || catalog->policy != decision->policy)
    return std::unexpected(HarnessError::integrity("request composition attribution differs"));
  if (submission->queued)
    if (auto queued = check_queued(store, *submission); !queued) return queued;
  // An offered catalog, when present, only needs its universe projection to render.
  if (catalog->offered) {
    auto offered = load_catalog(store, *catalog->offered);
    if (!offered) return std::unexpected(std::move(offered.error()));
    if (auto renders = check_renders(store, offered->universe); !renders) return renders;
  }

  // These loads only prove the records exist and decode; their values are discarded.
  if (auto actor = load_actor(store, decision->actor); !actor) return std::unexpected(std::move(actor.error()));
  if (auto budget = load_max_bytes(store, decision->policy); !budget)
    return std::unexpected(std::move(budget.error()));
  if (auto renders = check_renders(store, decision->before); !renders) return renders;
  if (auto renders = check_renders(store, catalog->universe); !renders) return renders;
  if (decision->pins)
    if (auto pins = load_semantic_pins(store, *decision->pins); !pins) return std::unexpected(std::move(pins.error()));
  // Every elision's unit must load as a derivation.
  for (const Elision& elision : decision->elisions)
    if (auto unit = load_derivation(store, elision.unit); !unit) return std::unexpected(std::move(unit.error()));
  return {};
}

// The body the request's projection renders to.
std::expected<std::string, HarnessError> rendered_body(const FrameStore& store, const Cid& projection_cid,
                                                       RecordMemo* memo) {
  // With a memo, both the projection load and the render are answered from it or kept in it, and
  // the body is copied out of the shared string.
  if (memo) {
    auto projection = load_projection(store, *memo, projection_cid);
    if (!projection) return std::unexpected(std::move(projection.error()));
    auto body = render_projection(store, *memo, projection_cid, **projection);
    if (!body) return std::unexpected(std::move(body.error()));
    return **body;
  }
  // Without a memo, the store-only load and render run and nothing is kept.
  auto projection = load_projection(store, projection_cid);
  if (!projection) return std::unexpected(std::move(projection.error()));
  return render_projection(*projection, store);
}

}  // namespace

std::expected<std::string, HarnessError> check_request_replay(const FrameStore& store, const RequestRecord& request,
                                                              RecordMemo* memo) {
  if (request.composition)
    if (auto composition = check_composition(store, request); !composition)
      return std::unexpected(std::move(composition.error()));

  auto body = rendered_body(store, request.projection, memo);
  if (!body) return std::unexpected(std::move(body.error()));
  // The commitment names the body by its raw CID: a record CID over the same
  // digest names something else and is refused too.
  if (request.commitment != frame::cid_for_raw_bytes(byte_view(*body)))
    return std::unexpected(HarnessError::integrity("request replay differs from dispatch commitment"));
  // The stored commitment is read back and compared byte for byte, which also requires the
  // committed source to exist and verify.
  auto committed = read_source_verified(store, memo, request.commitment);
  if (!committed) return std::unexpected(std::move(committed.error()));
  if (**committed != *body)
    return std::unexpected(HarnessError::integrity("request replay differs from dispatch commitment"));
  return body;
}

}  // namespace vorn::harness
