/*
 * Checks the context-negotiation records against the facts already accepted and the records in the
 * store. Each verify function follows the same pattern: it loads what the record names through
 * typed loaders and compares those values field by field with context.facts. It writes to
 * context.accepted only after every check passes. The checks depend on earlier records. A catalog
 * enters offered_catalogs, which queued and proposed records then require. A proposal enters
 * proposals, which a composition decision requires. New semantic pins clear accepted_decision.
 * Failures are Proposal errors for refused queued proposals and Integrity errors otherwise.
 */
#include "agent-harness/src/verifier_composition_rules.hpp"

#include <algorithm>
#include <set>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/src/unit_rules.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/composition_checks.hpp"
#include "agent-harness/src/event_admission.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/record_predicates.hpp"
#include "agent-harness/src/session_config.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "platform/json/reader.hpp"

namespace vorn::harness {
namespace {

// Both limits count bytes of the std::string, not characters.
constexpr std::size_t kMaxActorBytes = 4096;
constexpr std::size_t kMaxObjectiveBytes = 4096;

// Moves the error out of a failed result into an unexpected of any value type; call it only on a
// result already known to hold an error.
template <typename T>
std::unexpected<HarnessError> fail(std::expected<T, HarnessError>& failed) {
  return std::unexpected(std::move(failed.error()));
}

// Model and harness must each be non-empty and at most kMaxActorBytes; an empty model or a
// 4097-byte harness name is refused.
bool actor_bounded(const Actor& actor) {
  const auto bounded = [](const std::string& text) { return !text.empty() && text.size() <= kMaxActorBytes; };
  return bounded(actor.model) && bounded(actor.harness);
}

// Keeps entry order, because the result is compared with, or assigned to, the ordered
// context_events vector.
std::vector<Cid> entry_events(std::span<const Entry> entries) {
  std::vector<Cid> events;
  events.reserve(entries.size());
  for (const Entry& entry : entries) events.push_back(entry.event);
  return events;
}

// The submission a proposal event carries.
std::expected<Submission, HarnessError> read_submission(const JournalView& journal, const frame::EventNode& event) {
  // A failed verified read passes its own error through, while a payload that does not decode as a
  // submission becomes Integrity.
  auto payload = journal.store.read_source_verified(event.payload.payload);
  if (!payload) return fail(payload);
  auto submission = load_submission(byte_view(*payload));
  if (!submission) return std::unexpected(codec_error_to_integrity(submission.error()));
  return std::move(*submission);
}

// The length of the body a view renders to.
std::expected<std::uint64_t, HarnessError> rendered_length(const JournalView& journal, const Projection& view) {
  // The rendered byte count is what a decision's bytes field must equal.
  auto body = render_projection(view, journal.store);
  if (!body) return fail(body);
  return body->size();
}

// Each entry the decision takes out of the view must be elided by the unit
// paired with it, minted over the entry's whole message under its event's root.
std::expected<std::vector<std::pair<Cid, frame::RawUnit>>, HarnessError> check_elisions(
    const JournalView& journal, const Decision& decision, std::span<const Entry> before, const CidSet& kept) {
  // removed keeps the order of before and is paired by index with decision.elisions, so elisions
  // must be listed in that order: before A,B,C with kept {A,C} gives removed [B] and needs exactly
  // one elision.
  std::vector<const Entry*> removed;
  for (const Entry& entry : before)
    if (!kept.contains(entry.event)) removed.push_back(&entry);
  if (removed.size() != decision.elisions.size())
    return std::unexpected(HarnessError::integrity("composition elision closure differs"));
  std::vector<std::pair<Cid, frame::RawUnit>> units;
  for (std::size_t i = 0; i < removed.size(); ++i) {
    const Entry& entry = *removed[i];
    const Elision& elision = decision.elisions[i];
    auto unit = load_derivation(journal.store, elision.unit);
    if (!unit) return fail(unit);
    auto source = journal.store.read_source_verified(entry.source);
    if (!source) return fail(source);
    const auto event = journal.facts.events.find(entry.event);
    const Cid root = event == journal.facts.events.end() ? Cid{} : event->second.payload.root;
    // This mint always uses the elide op over the entry's span, whereas load_derivation minted
    // from the stored op; equal CIDs tie the stored unit to this entry's bytes.
    auto minted = frame::mint_elision_unit(frame::DerivationOp::elide, byte_view(*source), entry.span.start,
                                           entry.span.end, root);
    if (!minted) return std::unexpected(unit_error_to_integrity(minted.error()));
    // Both the occurrence and the unit identity must match; either mismatch gives the same
    // message.
    if (elision.occurrence != entry.event || frame::unit_cid(*minted) != frame::unit_cid(*unit))
      return std::unexpected(HarnessError::integrity("composition elision is not bound to its occurrence"));
    // Keyed by the elision's unit CID so verify_composition can store the unit under that CID.
    units.emplace_back(elision.unit, std::move(*unit));
  }
  return units;
}

// Only Objective, SelectedTarget and ObservedFacts may be pinned. Objective must come from the
// operator and the other two from the harness. The payload must have exactly two members, role and
// content, both strings. Role "user" is accepted for every kind, and "system" only for
// ObservedFacts.
bool pin_envelope_ok(ContextCardKind kind, const frame::EventBody& event, const json::Value& payload) {
  if (kind != ContextCardKind::Objective && kind != ContextCardKind::SelectedTarget &&
      kind != ContextCardKind::ObservedFacts)
    return false;
  const frame::Origin origin = kind == ContextCardKind::Objective ? frame::Origin::operator_ : frame::Origin::harness;
  if (event.origin != origin || !payload.is_object() || payload.as_object().size() != 2) return false;
  const json::Value* role = payload.as_object().find("role");
  const json::Value* content = payload.as_object().find("content");
  if (role == nullptr || content == nullptr || !role->is_string() || !content->is_string()) return false;
  return role->as_string() == "user" || (role->as_string() == "system" && kind == ContextCardKind::ObservedFacts);
}

}  // namespace

// Refuses with a Proposal error if the queued proposal names a catalog never offered, is already
// pending, has an actor outside the bounds, lists more changes than max_catalog_entries, or is an
// inverse. Only after these checks does it load the offered pages.
std::expected<void, HarnessError> verify_composition_queued(VerifierContext& context,
                                                            const journal::CompositionQueued& record) {
  const JournalFacts& facts = context.facts;
  auto queued = load_queued(context.store, record.queued);
  if (!queued) return fail(queued);
  // A queued CID already waiting in queued_proposals cannot be queued twice.
  const bool pending = std::find(facts.queued_proposals.begin(), facts.queued_proposals.end(), record.queued) !=
                       facts.queued_proposals.end();
  if (!facts.offered_catalogs.contains(queued->catalog) || pending || !actor_bounded(queued->actor) ||
      queued->proposal.changes.size() > context.config.max_catalog_entries || queued->proposal.inverse)
    return std::unexpected(HarnessError::proposal("invalid model composition proposal"));

  std::set<std::string> offered;
  // With no pages recorded for the catalog, offered stays empty and the changes are checked
  // against that empty set.
  if (const auto pages = facts.catalog_pages.find(queued->catalog); pages != facts.catalog_pages.end()) {
    const std::vector<Cid> page_cids(pages->second.begin(), pages->second.end());
    auto loaded = load_catalog_pages(context.store, page_cids);
    if (!loaded) return fail(loaded);
    for (const Page& page : *loaded)
      for (const Card& card : page.cards) offered.insert(card.cid);
  }
  if (proposal_changes_invalid(queued->proposal.changes, offered))
    return std::unexpected(HarnessError::proposal("proposal requires offered occurrences and bounded reasons"));
  // The proposal stays pending until a decision names it in queued; queued_count is never lowered
  // here.
  context.accepted.queued_proposals.push_back(record.queued);
  ++context.accepted.queued_count;
  return {};
}

std::expected<void, HarnessError> verify_composition_page(VerifierContext& context,
                                                          const journal::CompositionPage& record) {
  auto page = load_catalog_page(context.store, record.page);
  if (!page) return fail(page);
  const std::uint64_t max_cards = context.config.max_catalog_entries;
  // The bound is checked before the expected page is rebuilt, so an oversized page never drives
  // that rebuild.
  if (page->cards.size() > max_cards) return std::unexpected(HarnessError::integrity("substituted catalog page"));
  // The page the catalog should have at this offset and length is derived again and compared with
  // the stored one.
  auto expected = catalog_page(context, page->catalog, page->offset, page->cards.size());
  if (!expected) return fail(expected);
  if (auto same = check_catalog_page(*page, *expected, max_cards); !same) return same;
  // Pages are grouped by catalog; verify_composition_queued reads this grouping to learn which
  // cards were offered.
  context.accepted.catalog_pages[page->catalog].insert(record.page);
  return {};
}

std::expected<void, HarnessError> verify_composition_catalog(VerifierContext& context,
                                                             const journal::CompositionCatalog& record) {
  const JournalFacts& facts = context.facts;
  if (auto closed = ensure_no_open_tool_batch(facts); !closed) return closed;
  auto catalog = load_catalog(context.store, record.catalog);
  if (!catalog) return fail(catalog);
  auto max_bytes = load_max_bytes(context.store, catalog->policy);
  if (!max_bytes) return fail(max_bytes);
  auto before = admit_composition(context, catalog->before);
  if (!before) return fail(before);
  auto universe = admit_composition(context, catalog->universe);
  if (!universe) return fail(universe);

  // By default the universe is the before projection itself. A continuation of an offered catalog
  // expects the CID of the continued projection's DAG-CBOR encoding. Otherwise, under an accepted
  // decision, it expects the universe of the catalog that decision used.
  Cid expected_universe = catalog->before;
  if (catalog->offered) {
    auto continued = check_catalog_continuation(context, *catalog->offered, before->projection);
    if (!continued) return fail(continued);
    expected_universe = frame::profile_cid(frame::kDagCborCodec, encode_projection(*continued));
  } else if (const Decision* governing = accepted_composition_view(facts)) {
    auto earlier = load_catalog(context.store, governing->catalog);
    if (!earlier) return fail(earlier);
    expected_universe = earlier->universe;
  }

  const auto invalid = [] { return std::unexpected(HarnessError::integrity("invalid composition catalog")); };
  // Run, operator root and composition head must all be the ones the facts hold at this point in
  // the journal.
  if (catalog->run != facts.run_node || catalog->root != facts.operator_root ||
      catalog->expected_head != facts.composition_head)
    return invalid();
  if (!facts.last_request || *facts.last_request != catalog->request) return invalid();
  auto source = composition_projection_source(context);
  if (!source) return fail(source);
  if (catalog->before != *source || !facts.projections.contains(catalog->before)) return invalid();
  if (catalog->universe != expected_universe) return invalid();
  // The before view's entries must list exactly the current context events, in the same order.
  if (entry_events(before->projection.entries) != facts.context_events) return invalid();
  if (catalog->entries != universe->projection.entries ||
      catalog->entries.size() > context.config.max_catalog_entries)
    return invalid();
  if (catalog->context_revision != facts.context_head || catalog->pin_revision != facts.pin_revision) return invalid();
  if (catalog->pins != semantic_pins_cid(facts)) return invalid();
  const Projection& b = before->projection;
  const Projection& u = universe->projection;
  // A zero byte budget is refused, and before and universe must share renderer, field and
  // template.
  if (*max_bytes == 0 || b.renderer != u.renderer || b.field != u.field || b.template_ != u.template_)
    return invalid();

  if (catalog->pins) {
    auto pins = load_semantic_pins(context.store, *catalog->pins);
    if (!pins) return fail(pins);
    // Beyond the CID match against semantic_pins_cid, the loaded pins must equal the accepted pins
    // by value.
    if (!facts.semantic_pins || *pins != *facts.semantic_pins)
      return std::unexpected(HarnessError::integrity("catalog pin substitution"));
  }
  if (auto pinned = check_semantic_pins(facts, b.entries); !pinned) return pinned;
  // offered_catalogs keeps every catalog ever offered, while catalog holds only the latest one.
  context.accepted.offered_catalogs.insert(record.catalog);
  context.accepted.catalog = record.catalog;
  return {};
}

std::expected<void, HarnessError> verify_composition_proposed(VerifierContext& context,
                                                              const journal::CompositionProposed& record) {
  const JournalFacts& facts = context.facts;
  if (auto closed = ensure_no_open_tool_batch(facts); !closed) return closed;
  auto event = verify_event_admission(context, record.event);
  if (!event) return fail(event);
  auto submission = read_submission(context, *event);
  if (!submission) return fail(submission);
  auto actor = load_actor(context.store, submission->actor);
  if (!actor) return fail(actor);
  auto catalog = load_catalog(context.store, submission->catalog);
  if (!catalog) return fail(catalog);
  auto before = admit_composition(context, catalog->before);
  if (!before) return fail(before);

  const frame::EventBody& body = event->payload;
  // The proposal must be a model observation with no sources, made by a bounded actor against an
  // offered catalog, and its parents must equal the events of the catalog's before composition.
  if (!facts.offered_catalogs.contains(submission->catalog) || body.origin != frame::Origin::model ||
      !actor_bounded(*actor) || body.kind.tag != frame::EventKind::Tag::observation || !body.sources.empty() ||
      event->parents != before->events)
    return std::unexpected(HarnessError::integrity("invalid composition proposal attribution"));
  // Recording the event in proposals is what lets a later composition decision name it.
  context.accepted.events.insert_or_assign(record.event, std::move(*event));
  context.accepted.proposals.insert(record.event);
  return {};
}

std::expected<void, HarnessError> verify_composition(VerifierContext& context, const journal::Composition& record) {
  const JournalFacts& facts = context.facts;
  if (auto closed = ensure_no_open_tool_batch(facts); !closed) return closed;
  auto decision = load_decision(context.store, record.decision);
  if (!decision) return fail(decision);
  const Decision& d = *decision;
  // A decision can only name a proposal admitted by verify_composition_proposed.
  if (!facts.proposals.contains(d.proposal))
    return std::unexpected(HarnessError::integrity("unadmitted composition proposal"));
  auto stored = load_event_node(context.store, d.proposal);
  if (!stored) return fail(stored);
  const frame::EventNode& proposal_event = facts.events.at(d.proposal);
  // The facts' copy of the proposal is hashed again; its CID must be the one the decision names.
  if (frame::event_cid(proposal_event) != d.proposal)
    return std::unexpected(HarnessError::integrity("proposal substitution"));
  auto submission = read_submission(context, proposal_event);
  if (!submission) return fail(submission);
  if (auto actor = load_actor(context.store, submission->actor); !actor) return fail(actor);
  auto catalog = load_catalog(context.store, submission->catalog);
  if (!catalog) return fail(catalog);

  const auto mismatch = [] { return std::unexpected(HarnessError::integrity("composition decision context mismatch")); };
  // Only decision version 1 is accepted.
  if (d.version != 1 || d.run != facts.run_node || d.root != facts.operator_root ||
      d.expected_head != facts.composition_head)
    return mismatch();
  if (d.catalog != submission->catalog || d.actor != submission->actor || d.policy != catalog->policy)
    return mismatch();
  auto source = composition_projection_source(context);
  if (!source) return fail(source);
  if (d.before != *source) return mismatch();
  if (d.context_revision != facts.context_head || d.pin_revision != facts.pin_revision ||
      d.pins != semantic_pins_cid(facts))
    return mismatch();
  // When pins exist, objective_ref must carry their objective; with no pins it must be absent.
  const std::optional<std::string> objective =
      facts.semantic_pins ? std::optional<std::string>(facts.semantic_pins->objective) : std::nullopt;
  if (d.objective_ref != objective) return mismatch();
  // A proposal that already has a decision cannot be decided again, whatever that earlier outcome
  // was.
  if (std::any_of(facts.decisions.begin(), facts.decisions.end(),
                  [&](const auto& decided) { return decided.second.proposal == d.proposal; }))
    return mismatch();
  if (auto queued = check_queued_proposal(context, *submission, *catalog); !queued) return queued;

  // The verdict is computed again here and is the reference the decision's outcome and after view
  // must match.
  auto verdict = evaluate_proposal(context, *catalog, *submission);
  if (!verdict) return fail(verdict);
  auto before = admit_composition(context, d.before);
  if (!before) return fail(before);

  std::vector<std::pair<Cid, frame::RawUnit>> units;
  std::optional<AdmittedComposition> after;
  if (verdict->outcome.tag == DecisionOutcome::Tag::Refused) {
    const auto misreported = [] {
      return std::unexpected(HarnessError::integrity("refusal mutated the view or misreported its cause"));
    };
    // A refusal must repeat the verdict's outcome, carry no after view and no elisions, and report
    // the byte length of the unchanged before view.
    if (d.outcome != verdict->outcome || d.after || !d.elisions.empty()) return misreported();
    auto length = rendered_length(context, before->projection);
    if (!length) return fail(length);
    if (*length != d.bytes) return misreported();
  } else {
    if (!d.after) return std::unexpected(HarnessError::integrity("accepted decision lacks its projection"));
    auto admitted = admit_composition(context, *d.after);
    if (!admitted) return fail(admitted);
    const auto substituted = [] {
      return std::unexpected(HarnessError::integrity("composition candidate or budget was substituted"));
    };
    // The admitted after view must equal the verdict's after projection exactly, and bytes must
    // equal its rendered length.
    if (d.outcome != DecisionOutcome::accepted() || admitted->projection != *verdict->after) return substituted();
    auto length = rendered_length(context, admitted->projection);
    if (!length) return fail(length);
    if (*length != d.bytes) return substituted();
    // The events of the admitted after view form the kept set; every before entry outside it needs
    // an elision.
    auto elided = check_elisions(context, d, before->projection.entries, admitted->events);
    if (!elided) return fail(elided);
    units = std::move(*elided);
    after = std::move(*admitted);
  }

  JournalFacts& accepted = context.accepted;
  // Only an accepted decision changes the context; context and transcript events both become the
  // after view's entries.
  if (after) {
    accepted.context_events = entry_events(after->projection.entries);
    accepted.transcript_events = accepted.context_events;
    accepted.projections.insert(*d.after);
    for (auto& [cid, unit] : units) accepted.units.insert_or_assign(cid, std::move(unit));
    accepted.accepted_decision = record.decision;
  }
  // Whatever the outcome, the queued proposal leaves the pending list, the decision is recorded
  // and the composition head moves to it.
  if (d.queued) std::erase(accepted.queued_proposals, *d.queued);
  accepted.decisions.insert_or_assign(record.decision, d);
  accepted.composition_head = record.decision;
  return {};
}

std::expected<void, HarnessError> verify_semantic_pins(VerifierContext& context, const frame::Cid& node,
                                                       const journal::SemanticPins& record) {
  const Pins& pins = record.pins;
  // The objective must be 1 to kMaxObjectiveBytes bytes, and an Objective entry is required.
  if (pins.objective.empty() || pins.objective.size() > kMaxObjectiveBytes ||
      !pins.entries.contains(ContextCardKind::Objective))
    return std::unexpected(HarnessError::integrity("invalid semantic pin snapshot"));
  const JournalFacts& facts = context.facts;
  CidSet pinned;
  for (const auto& [kind, event] : pins.entries) {
    const auto found = facts.events.find(event);
    if (found == facts.events.end()) return std::unexpected(HarnessError::integrity("pin event absent"));
    auto payload = context.store.read_source_verified(found->second.payload.payload);
    if (!payload) return fail(payload);
    auto message = json::parse(*payload);
    if (!message) return std::unexpected(json_error_to_integrity(message.error()));
    // insert fails when the same event is pinned under two kinds, and that pin set is refused.
    if (!pinned.insert(event).second || !pin_envelope_ok(kind, found->second.payload, *message))
      return std::unexpected(HarnessError::integrity("semantic pin origin or envelope mismatch"));
  }
  context.accepted.semantic_pins = pins;
  context.accepted.pin_revision = node;
  // New pins clear the accepted decision, so a decision made under earlier pins no longer holds.
  context.accepted.accepted_decision.reset();
  return {};
}

}  // namespace vorn::harness
