#pragma once
// The records a composition is made of: the catalog that offers entries, the
// pages that show it, the byte budget of the offer, the proposals that ask to
// change the context and the decisions that answer them. The module only
// reads them (journal records of the composition kinds link them); their
// writers serve the typed round trip of every load, and whatever produces
// them must write exactly these forms.
//
// Canonical forms, entries in DAG-CBOR key order; "null" marks a nullable
// field (always written, null when absent), "omitted" one left out when absent:
//   Catalog     run, pins (null), root, before, policy, entries, offered
//               (omitted), request, universe, pin_revision (null),
//               expected_head (null), context_revision (null)
//   Page        cards, offset, catalog, next_offset (null), expected_head (null)
//   Card        cid (a text), bytes, parked, preview, required
//   Policy      max_bytes
//   Actor       model, harness
//   Change      action (Include, Park, Summarise), reason, occurrence
//   Proposal    changes, inverse (null), expected_head (null)
//   Queued      actor (inline), catalog, proposal (inline)
//   Submission  actor (a link), queued (omitted), catalog, proposal (inline)
//   Decision    run, pins (null), root, actor, after (null), bytes, before,
//               policy, queued (omitted), catalog, outcome, version,
//               elisions, proposal, pin_revision (null), expected_head
//               (null), objective_ref (null), context_revision (null)
//   Elision     unit, occurrence
// Every link is of the record profile. A decision's outcome is the word
// "Accepted" or {"Refused": kind}. Readers refuse unknown, repeated and
// missing keys, unknown words and links of the raw profile, and report a
// value of the wrong type by its major type (journal_record.hpp); a missing
// nullable or omitted key reads as absent, and the typed round trip then
// refuses any form but the written one.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-harness/src/context_records.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"

namespace vorn::harness {

using frame::Cid;

// ---------------------------------------------------------------- catalogs

struct Catalog {
  std::optional<Cid> offered;  // the catalog this one continues; omitted when absent
  Cid run;
  Cid root;
  Cid request;                       // the RequestRecord admitted last
  std::optional<Cid> expected_head;  // the composition head it was made against
  Cid before;                        // Projection in force
  Cid universe;                      // Projection of every entry on offer; pages index it
  Cid policy;                        // Policy
  std::optional<Cid> context_revision;
  std::optional<Cid> pin_revision;
  std::optional<Cid> pins;
  std::vector<Entry> entries;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

struct Card {
  std::string cid;  // the text of the inventory entry's event CID
  bool parked = false;
  bool required = false;
  std::uint64_t bytes = 0;
  std::string preview;
  friend bool operator==(const Card&, const Card&) = default;
};

struct Page {
  Cid catalog;
  std::optional<Cid> expected_head;  // the catalog's
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> next_offset;  // absent on the last page
  std::vector<Card> cards;
  friend bool operator==(const Page&, const Page&) = default;
};

// The byte budget of an offer.
struct Policy {
  std::uint64_t max_bytes = 0;
  friend bool operator==(const Policy&, const Policy&) = default;
};

// ---------------------------------------------------------------- proposals

struct Actor {
  std::string model;
  std::string harness;
  friend bool operator==(const Actor&, const Actor&) = default;
};

enum class ChangeAction : std::uint8_t { Include, Park, Summarise };
inline constexpr std::array<std::string_view, 3> kChangeActionWords = {"Include", "Park", "Summarise"};

struct Change {
  Cid occurrence;  // the event of an inventory entry
  ChangeAction action = ChangeAction::Include;
  std::string reason;
  friend bool operator==(const Change&, const Change&) = default;
};

struct Proposal {
  std::optional<Cid> expected_head;
  std::vector<Change> changes;
  std::optional<Cid> inverse;  // a Projection; never in a queued proposal
  friend bool operator==(const Proposal&, const Proposal&) = default;
};

struct Queued {
  Cid catalog;
  Actor actor;
  Proposal proposal;
  friend bool operator==(const Queued&, const Queued&) = default;
};

// The payload of a composition proposal's event; not a stored record.
struct Submission {
  std::optional<Cid> queued;  // omitted when absent
  Cid catalog;
  Cid actor;  // a stored Actor
  Proposal proposal;
  friend bool operator==(const Submission&, const Submission&) = default;
};

// ---------------------------------------------------------------- decisions

enum class RefusalKind : std::uint8_t { Stale, InvalidChange, RequiredInput, Capacity, NoProgress, Unsupported };
inline constexpr std::array<std::string_view, 6> kRefusalKindWords = {"Stale",    "InvalidChange", "RequiredInput",
                                                                      "Capacity", "NoProgress",    "Unsupported"};

struct DecisionOutcome {
  enum class Tag : std::uint8_t { Accepted, Refused };
  Tag tag = Tag::Accepted;
  RefusalKind refusal = RefusalKind::Stale;  // meaningful when refused

  static DecisionOutcome accepted() { return {}; }
  static DecisionOutcome refused(RefusalKind kind) { return {Tag::Refused, kind}; }
  friend bool operator==(const DecisionOutcome& a, const DecisionOutcome& b) {
    return a.tag == b.tag && (a.tag == Tag::Accepted || a.refusal == b.refusal);
  }
};

struct Elision {
  Cid occurrence;  // the event of the elided entry
  Cid unit;        // the elision unit standing for it
  friend bool operator==(const Elision&, const Elision&) = default;
};

struct Decision {
  std::optional<Cid> queued;  // omitted when absent
  std::uint32_t version = 1;
  Cid run;
  Cid root;
  std::optional<Cid> expected_head;
  Cid catalog;
  Cid proposal;  // the event carrying the Submission
  Cid actor;
  std::optional<std::string> objective_ref;
  std::optional<Cid> context_revision;
  std::optional<Cid> pin_revision;
  std::optional<Cid> pins;
  Cid policy;
  Cid before;
  std::optional<Cid> after;
  DecisionOutcome outcome;
  std::vector<Elision> elisions;
  std::uint64_t bytes = 0;  // of the body rendered from the view in force after it
  friend bool operator==(const Decision&, const Decision&) = default;
};

// ---------------------------------------------------------------- loads

// Typed loads (typed_load.hpp); the record tables are in composition_codecs.hpp.
std::expected<Catalog, HarnessError> load_catalog(const FrameStore& store, const Cid& cid);
std::expected<Page, HarnessError> load_catalog_page(const FrameStore& store, const Cid& cid);
// The pages named by `pages`, in order; the first failed load ends it.
std::expected<std::vector<Page>, HarnessError> load_catalog_pages(const FrameStore& store, std::span<const Cid> pages);
// The policy's budget.
std::expected<std::uint64_t, HarnessError> load_max_bytes(const FrameStore& store, const Cid& cid);
std::expected<Queued, HarnessError> load_queued(const FrameStore& store, const Cid& cid);
std::expected<Actor, HarnessError> load_actor(const FrameStore& store, const Cid& cid);
std::expected<Decision, HarnessError> load_decision(const FrameStore& store, const Cid& cid);
// A submission from the payload bytes of its event, which the caller has read:
// the canonical check, the typed read and the typed round trip.
std::expected<Submission, frame::CodecError> load_submission(std::span<const std::uint8_t> bytes);

}  // namespace vorn::harness
