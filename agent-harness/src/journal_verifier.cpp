/*
 * Checks one journal node by handing its record to the rules of its kind and then, only when those
 * accept, asks whether the record changed what the model sees. `verify_journal_record` visits the
 * payload with `KindRules` and returns the first failure untouched. On success, `changes_context`
 * may load a request record through the store and memo. A true result moves `context_head` to the
 * node's CID. The rules for the `run`, `resume` and `unit` kinds live here too; the other kinds'
 * rules come from their family headers.
 */
#include "agent-harness/src/journal_verifier.hpp"

#include <cstddef>
#include <type_traits>
#include <variant>

#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/record_memo.hpp"
#include "agent-harness/src/session_config.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/src/verifier_composition_rules.hpp"
#include "agent-harness/src/verifier_context_rules.hpp"
#include "agent-harness/src/verifier_tool_rules.hpp"
#include "agent-harness/src/verifier_turn_rules.hpp"
#include "agent-harness/src/verifier_retrieval_rules.hpp"

namespace vorn::harness {
namespace {

using Result = std::expected<void, HarnessError>;

// The position of a kind in JournalRecord.
template <class Kind, std::size_t I = 0>
constexpr std::size_t variant_index() {
  // Compile-time linear search over the alternatives. For example, `variant_index<journal::Run>()`
  // is 6, since `Run` is the seventh alternative. A type that is not an alternative walks past the
  // end and fails to compile rather than yielding an index.
  if constexpr (std::is_same_v<Kind, std::variant_alternative_t<I, JournalRecord>>)
    return I;
  else
    return variant_index<Kind, I + 1>();
}

// One line per kind, in the kinds' order; each calls its family's rules.
struct KindRules {
  // Both members are references, so the visitor must not outlive the context or the CID it was
  // built from.
  VerifierContext& context;
  const frame::Cid& cid;  // the node that carries the record
  Result operator()(const journal::CompositionQueued& r) const { return verify_composition_queued(context, r); }
  Result operator()(const journal::CompositionPage& r) const { return verify_composition_page(context, r); }
  Result operator()(const journal::CompositionCatalog& r) const { return verify_composition_catalog(context, r); }
  Result operator()(const journal::CompositionProposed& r) const { return verify_composition_proposed(context, r); }
  Result operator()(const journal::Composition& r) const { return verify_composition(context, r); }
  // Semantic pins is the only kind whose rules receive the carrying node's CID.
  Result operator()(const journal::SemanticPins& r) const { return verify_semantic_pins(context, cid, r); }
  Result operator()(const journal::Run& r) const { return verify_run(context, r); }
  Result operator()(const journal::Observation& r) const { return verify_observation(context, r); }
  Result operator()(const journal::ToolOutput& r) const { return verify_tool_output(context, r); }
  Result operator()(const journal::ToolBatch& r) const { return verify_tool_batch(context, r); }
  Result operator()(const journal::ToolCall& r) const { return verify_tool_call(context, r); }
  Result operator()(const journal::Reply& r) const { return verify_reply(context, r); }
  Result operator()(const journal::ModelMessage& r) const { return verify_model_message(context, r); }
  Result operator()(const journal::Verdict& r) const { return verify_verdict(context, r); }
  Result operator()(const journal::Failure& r) const { return verify_failure(context, r); }
  Result operator()(const journal::Intervention& r) const { return verify_intervention(context, r); }
  Result operator()(const journal::RequestIntervention& r) const { return verify_request_intervention(context, r); }
  Result operator()(const journal::Unit& r) const { return verify_unit(context, r); }
  Result operator()(const journal::Packet& r) const { return verify_packet(context, r); }
  Result operator()(const journal::Projection& r) const { return verify_projection(context, r); }
  Result operator()(const journal::Request& r) const { return verify_request(context, r); }
  Result operator()(const journal::Resume& r) const { return verify_resume(context, r); }
  Result operator()(const journal::Transcript& r) const { return verify_transcript(context, r); }
  Result operator()(const journal::Outcome& r) const { return verify_outcome(context, r); }
  Result operator()(const journal::Retrieval& r) const { return verify_retrieval(context, r); }
};

// Whether an accepted record changed what the model sees.
std::expected<bool, HarnessError> changes_context(const JournalView& journal, const JournalRecord& record) {
  // The case labels are computed from the variant itself, so reordering `JournalRecord` keeps this
  // switch correct without editing it.
  switch (record.index()) {
    case variant_index<journal::CompositionQueued>():
    case variant_index<journal::CompositionPage>():
    case variant_index<journal::CompositionCatalog>():
    case variant_index<journal::CompositionProposed>():
    case variant_index<journal::Composition>():
    case variant_index<journal::Resume>():
      // Composition bookkeeping and resumes never move `context_head`.
      return false;
    case variant_index<journal::Projection>(): {
      // Re-projecting exactly what the governing decision produced is that
      // decision's own context, not a new one.
      const Decision* governing = accepted_composition_view(journal.facts);
      // The result is false only when a governing decision exists and its `after` equals this
      // projection. With no accepted decision, the projection counts as a change.
      return !(governing && governing->after == std::get<journal::Projection>(record).projection);
    }
    case variant_index<journal::Request>(): {
      // A failed load is returned as the error even though the kind's rules have already accepted
      // the record.
      auto request = load_request_record(journal.store, journal.memo, std::get<journal::Request>(record).request);
      if (!request) return std::unexpected(std::move(request.error()));
      // A request that carries a composition does not change the context; one without a
      // composition does.
      return !(*request)->composition.has_value();
    }
    default:
      // Every other kind counts as a change, including observations, tool records, replies and
      // outcomes.
      return true;
  }
}

}  // namespace

Result verify_run(VerifierContext&, const journal::Run&) {
  // Only the node that opens a chain may be a run; creation and restore check that one.
  return std::unexpected(HarnessError::integrity("nested run record"));
}

Result verify_resume(VerifierContext& context, const journal::Resume& record) {
  // Any one of three faults gives the same Access error: the start is not the current head, the
  // authority differs from the config's, or the run is hermetic. The facts are left untouched.
  if (record.starting != context.head || record.authority != context.config.authority || context.config.hermetic)
    return std::unexpected(HarnessError::access("resume contract mismatch"));
  return {};
}

Result verify_unit(VerifierContext& context, const journal::Unit& record) {
  // The unit is loaded from the store by its CID. A load failure returns before the known units
  // change.
  auto unit = load_derivation(context.store, record.unit);
  if (!unit) return std::unexpected(std::move(unit.error()));
  // A unit CID already known is replaced, not refused.
  context.accepted.units.insert_or_assign(record.unit, std::move(*unit));
  return {};
}

Result verify_journal_record(VerifierContext& context, const JournalNode& node, const frame::Cid& cid) {
  // When the kind's rules refuse, their error passes up unchanged and `context_head` keeps its
  // value.
  if (auto accepted = std::visit(KindRules{context, cid}, node.payload); !accepted) return accepted;

  // Runs only after acceptance; the context is passed as the journal view.
  auto changed = changes_context(context, node.payload);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // Without a change, `context_head` keeps pointing at the last node that did change the context.
  if (*changed) context.accepted.context_head = cid;
  return {};
}

}  // namespace vorn::harness
