// Whether a submitted proposal is accepted, and which composition a request
// is bound to. Both follow from the journal's facts alone, so the verifier
// recomputes them for every decision and request it reads back.

#include <algorithm>

#include "agent-harness/src/composition_checks.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/record_predicates.hpp"
#include "agent-harness/src/selection_rules.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

// A refusal carries no result projection. Refusals are verdicts, while failures to read the
// journal are returned as errors instead.
ProposalVerdict refused(RefusalKind kind) { return {DecisionOutcome::refused(kind), std::nullopt}; }

// Everything the catalog was made against is still the run's.
bool catalog_is_current(const JournalView& journal, const Catalog& catalog, const Proposal& proposal) {
  // Each catalog field is compared with the journal's current fact, and the proposal's own
  // expected head must also equal the composition head. Any single difference makes the proposal
  // stale.
  const JournalFacts& facts = journal.facts;
  return catalog.run == journal.facts.run_node && catalog.root == facts.operator_root &&
         catalog.context_revision == facts.context_head && catalog.pin_revision == facts.pin_revision &&
         catalog.pins == semantic_pins_cid(facts) && catalog.expected_head == facts.composition_head &&
         proposal.expected_head == facts.composition_head;
}

// invalid and no_progress map to different refusal kinds, InvalidChange and NoProgress.
enum class ForwardStep { applied, invalid, no_progress };

// The view a forward proposal selects: B's events with each change applied.
ForwardStep apply_changes(std::span<const Change> changes, std::span<const Entry> universe, CidSet& selected) {
  // Changes are checked in order. A repeated occurrence, an invalid reason or an occurrence
  // outside the universe's entries makes the step invalid. The first change that alters nothing
  // ends it as no_progress, even if a later change would be invalid. For example, [include X,
  // include X] is invalid at the second change. Including an already selected X, or excluding an
  // unselected one, is no_progress.
  CidSet seen;
  for (const Change& change : changes) {
    if (!seen.insert(change.occurrence).second || change_reason_invalid(change.reason) ||
        !entries_contain_event(universe, change.occurrence))
      return ForwardStep::invalid;
    // Every action other than Include is treated as a removal. Summarise never reaches here
    // because evaluate_proposal refuses it first.
    if (change.action == ChangeAction::Include ? !selected.insert(change.occurrence).second
                                               : selected.erase(change.occurrence) == 0)
      return ForwardStep::no_progress;
  }
  return ForwardStep::applied;
}

}  // namespace

// Prefers the after view of the governing accepted decision and falls back to the projection of
// the last recorded request. With neither, it returns a Proposal error, not Integrity.
std::expected<Cid, HarnessError> composition_projection_source(const JournalView& journal) {
  if (const Decision* governing = accepted_composition_view(journal.facts)) {
    if (!governing->after) return std::unexpected(HarnessError::integrity("accepted composition has no view"));
    return *governing->after;
  }
  const auto& last = journal.facts.last_request;
  if (!last) return std::unexpected(HarnessError::proposal("composition requires a recorded request"));
  auto request = load_request_record(journal.store, *last);
  if (!request) return std::unexpected(std::move(request.error()));
  return request->projection;
}

// The universe, the before view, the size policy and any pins are loaded before staleness is
// judged. An unreadable record is therefore an error even when the proposal would have been
// refused as stale.
std::expected<ProposalVerdict, HarnessError> evaluate_proposal(const JournalView& journal, const Catalog& catalog,
                                                               const Submission& submission) {
  const JournalFacts& facts = journal.facts;
  const Proposal& proposal = submission.proposal;
  auto universe = admit_composition(journal, catalog.universe);
  if (!universe) return std::unexpected(std::move(universe.error()));
  auto before = admit_composition(journal, catalog.before);
  if (!before) return std::unexpected(std::move(before.error()));
  auto max_bytes = load_max_bytes(journal.store, catalog.policy);
  if (!max_bytes) return std::unexpected(std::move(max_bytes.error()));
  // The pins are loaded only to prove they read; the loaded value is not used.
  if (catalog.pins)
    if (auto pins = load_semantic_pins(journal.store, *catalog.pins); !pins)
      return std::unexpected(std::move(pins.error()));
  if (!catalog_is_current(journal, catalog, proposal)) return refused(RefusalKind::Stale);
  auto source = composition_projection_source(journal);
  if (!source) return std::unexpected(std::move(source.error()));
  // The catalog must have been made from the current source view and against the current last
  // request.
  if (*source != catalog.before || facts.last_request != catalog.request) return refused(RefusalKind::Stale);
  // Summarise is refused as Unsupported before any change is examined.
  if (std::any_of(proposal.changes.begin(), proposal.changes.end(),
                  [](const Change& change) { return change.action == ChangeAction::Summarise; }))
    return refused(RefusalKind::Unsupported);

  const Projection& base = before->projection;
  const std::vector<Entry>& offered = universe->projection.entries;
  // result starts as a copy of base, so a forward proposal keeps its template, renderer and field
  // and replaces only the entries.
  Projection result = base;
  if (!proposal.inverse) {
    if (proposal.changes.size() > journal.config.max_catalog_entries) return refused(RefusalKind::InvalidChange);
    CidSet selected = before->events;
    switch (apply_changes(proposal.changes, offered, selected)) {
      case ForwardStep::invalid: return refused(RefusalKind::InvalidChange);
      case ForwardStep::no_progress: return refused(RefusalKind::NoProgress);
      case ForwardStep::applied: break;
    }
    // Entries are rebuilt in the universe's order and not in the order of the changes.
    result.entries.clear();
    for (const Entry& entry : offered)
      if (selected.contains(entry.event)) result.entries.push_back(entry);
  } else {
    const auto undone = facts.decisions.find(*proposal.inverse);
    if (undone == facts.decisions.end()) return refused(RefusalKind::InvalidChange);
    const Decision& earlier = undone->second;
    // An inverse must carry no changes. It must undo an accepted decision whose after view is the
    // current source, made against this catalog's root, context revision, pin revision, pins and
    // policy. Any mismatch is Stale, while an unknown decision is InvalidChange.
    if (!proposal.changes.empty() || earlier.outcome != DecisionOutcome::accepted() || earlier.after != *source ||
        earlier.root != catalog.root || earlier.context_revision != catalog.context_revision ||
        earlier.pin_revision != catalog.pin_revision || earlier.pins != catalog.pins ||
        earlier.policy != catalog.policy)
      return refused(RefusalKind::Stale);
    auto restored = admit_composition(journal, earlier.before);
    if (!restored) return std::unexpected(std::move(restored.error()));
    // The inverse takes the earlier decision's before view as a whole, including its template,
    // renderer and field.
    result = std::move(restored->projection);
  }
  // A result equal to the starting projection in every member is NoProgress, even when each change
  // applied.
  if (result == base) return refused(RefusalKind::NoProgress);
  // This always holds for a forward result, whose entries come from the offer and whose other
  // members come from base. Only an inverse can fail it, and that failure is an error, not a
  // refusal.
  const bool inside = result.template_ == base.template_ && result.renderer == base.renderer &&
                      result.field == base.field &&
                      std::all_of(result.entries.begin(), result.entries.end(), [&](const Entry& entry) {
                        return std::find(offered.begin(), offered.end(), entry) != offered.end();
                      });
  if (!inside)
    return std::unexpected(HarnessError::integrity("inverse projection is outside its original occurrence universe"));

  // The selection is checked over the whole offer, so a required occurrence
  // the result leaves out is seen as dropped.
  auto messages = load_projection_entries(journal.store, offered);
  if (!messages) return std::unexpected(std::move(messages.error()));
  // Candidates are built from every offered message, so the selection rules can see occurrences
  // the result omits.
  auto candidates = selection_candidates(facts, *messages, offered);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  // kept lists the result's events in result order.
  std::vector<Cid> kept;
  kept.reserve(result.entries.size());
  for (const Entry& entry : result.entries) kept.push_back(entry.event);
  // Only Budget and Proposal failures become refusals, as Capacity and RequiredInput. Any other
  // failure is returned as an error.
  if (auto selection = select_projection(*candidates, kept, *max_bytes); !selection) {
    if (selection.error().kind == HarnessError::Kind::Budget) return refused(RefusalKind::Capacity);
    if (selection.error().kind == HarnessError::Kind::Proposal) return refused(RefusalKind::RequiredInput);
    return std::unexpected(std::move(selection.error()));
  }
  // The size test is on the whole rendered body, template included, so a selection that passed the
  // byte check can still be refused here. A body of exactly max_bytes is accepted.
  auto body = render_projection(result, journal.store);
  if (!body) return std::unexpected(std::move(body.error()));
  if (body->size() > *max_bytes) return refused(RefusalKind::Capacity);
  return ProposalVerdict{DecisionOutcome::accepted(), std::move(result)};
}

// While a governing view exists, the request's projection must be its after view, or the result is
// a Proposal error. Without one, the last accepted decision still binds the request when its after
// view is this projection and the root and pin revision are unchanged. The context revision is not
// compared. Otherwise the request is unbound.
std::expected<std::optional<Cid>, HarnessError> check_request_against_composition(const JournalView& journal,
                                                                                   const Cid& projection) {
  const JournalFacts& facts = journal.facts;
  if (const Decision* governing = accepted_composition_view(facts)) {
    if (governing->after != projection)
      return std::unexpected(HarnessError::proposal("request differs from accepted composition"));
    return facts.accepted_decision;
  }
  // When no decision has been accepted, the request is bound to nothing.
  if (!facts.accepted_decision) return std::nullopt;
  const auto found = facts.decisions.find(*facts.accepted_decision);
  // Only the context head has moved since it was accepted.
  if (found != facts.decisions.end() && found->second.after == projection &&
      found->second.root == facts.operator_root && found->second.pin_revision == facts.pin_revision)
    return facts.accepted_decision;
  return std::nullopt;
}

std::expected<void, HarnessError> check_request_binding(const JournalView& journal, const RequestRecord& request) {
  auto binding = check_request_against_composition(journal, request.projection);
  if (!binding) return std::unexpected(std::move(binding.error()));
  // Both directions are checked: a request that records a composition when none applies fails, and
  // so does one that omits it.
  if (*binding != request.composition)
    return std::unexpected(HarnessError::integrity("request composition binding mismatch"));
  return {};
}

}  // namespace vorn::harness
