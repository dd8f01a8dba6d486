#pragma once
// The checks that tie a composition to the facts of its run: admitting a
// projection as a composition, deriving the page of an offered catalog,
// the continuity of a catalog, pins and queued proposals, the evaluation of
// a submitted proposal and the binding of a request to the composition that
// governs it. They read a JournalView (verifier_context.hpp) and change
// nothing; the journal verifier and the session's request recording call them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/catalog_pages.hpp"
#include "agent-harness/src/composition_records.hpp"
#include "agent-harness/src/context_records.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/verifier_context.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {

using frame::CidSet;
struct JournalFacts;

// The CID of the current semantic pins record; absent without pins.
std::optional<Cid> semantic_pins_cid(const JournalFacts& facts);
// The pins check: every event the current semantic pins name must be one of
// the entries' events (Proposal "context omits a current semantic pin
// (possibly a stale revision)").
std::expected<void, HarnessError> check_semantic_pins(const JournalFacts& facts, std::span<const Entry> entries);

// A projection every entry of which names an admitted, unaltered event
// whose whole payload it carries, once, and which renders.
struct AdmittedComposition {
  Projection projection;
  CidSet events;
};

// Integrity "composition source is not admitted", the event admission
// text, "composition substitutes or repeats an occurrence", "composition
// requires complete message occurrences"; load, read and render failures
// pass through.
std::expected<AdmittedComposition, HarnessError> admit_composition(const JournalView& journal, const Cid& projection);

// Per entry of `entries`: its span length and whether it must stay in the
// context (the session's selection rules over the messages read for them).
std::expected<std::vector<CatalogItem>, HarnessError> normalize_transcript(const JournalFacts& facts,
                                                                           std::span<const json::Value> messages,
                                                                           std::span<const Entry> entries);

// The page of an offered catalog: Access "catalog outside session" before
// anything is read, then the admissions of its views, then Proposal
// "catalog offset outside inventory".
std::expected<Page, HarnessError> catalog_page(const JournalView& journal, const Cid& catalog, std::uint64_t offset,
                                               std::uint64_t count);

// ---------------------------------------------------------------- continuity

// The universe a catalog continuing `offered` offers, given its admitted
// `before` view: the earlier universe with the view's appended entries.
std::expected<Projection, HarnessError> check_catalog_continuation(const JournalView& journal, const Cid& offered,
                                                                   const Projection& view);

// A submission that takes a queued proposal must take the oldest, unchanged.
std::expected<void, HarnessError> check_queued_proposal(const JournalView& journal, const Submission& submission,
                                                        const Catalog& catalog);

// ---------------------------------------------------------------- evaluation

struct ProposalVerdict {
  DecisionOutcome outcome;           // Refused with its kind, or Accepted
  std::optional<Projection> after;   // the resulting view when accepted
};

// The projection a new composition starts from: the governing decision's
// view, else the projection of the latest request.
std::expected<Cid, HarnessError> composition_projection_source(const JournalView& journal);

// The outcome the rules give a submission against its catalog. A refusal is
// a value; store, admission and render failures are errors.
std::expected<ProposalVerdict, HarnessError> evaluate_proposal(const JournalView& journal, const Catalog& catalog,
                                                               const Submission& submission);

// The decision a request with projection `projection` is bound to, if any:
// Proposal "request differs from accepted composition" when a governing
// decision leads elsewhere.
std::expected<std::optional<Cid>, HarnessError> check_request_against_composition(const JournalView& journal,
                                                                                   const Cid& projection);

// The request's `composition` must be its binding: Integrity "request
// composition binding mismatch". The request rule of the verifier calls it,
// and so does the session before it journals a request made under a
// composition.
std::expected<void, HarnessError> check_request_binding(const JournalView& journal, const RequestRecord& request);

}  // namespace vorn::harness
