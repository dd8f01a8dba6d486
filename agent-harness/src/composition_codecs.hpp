/*
 * Declares, for each composition record, the table of named fields that the dag codecs read and
 * write it through, plus the word tables for its two enums. Each table pairs a member pointer with
 * its key and, where needed, the codec for a link, list, optional or nested record. dag::record
 * then names the table and applies kRecordOptions. Records nest through RecordCodec: Page carries
 * Card records, Proposal carries Change records, Queued and Submission carry a whole Proposal, and
 * Decision carries Elision records and a DecisionOutcome union. A Catalog's entries go through the
 * external entry reader and writer instead of a table.
 */
#pragma once
// The record tables of the composition records (composition_records.hpp has
// their forms): the loads read and round-trip through them, and whatever
// writes such records writes through them too.

#include "agent-frame/src/dag_union.hpp"
#include "agent-harness/src/composition_records.hpp"
#include "agent-harness/src/journal_codecs.hpp"

namespace vorn::harness::codecs {

using EntryCodec = dag::External<Entry, &read_entry_cbor, &write_entry_cbor>;

// Bind each enum's name to its word table, so ChangeAction and RefusalKind fields are stored
// through dag::Word with these words.
inline constexpr json::EnumSpec kChangeActionEnum{"ChangeAction", kChangeActionWords};
inline constexpr json::EnumSpec kRefusalKindEnum{"RefusalKind", kRefusalKindWords};

// ---------------------------------------------------------------- catalogs

inline constexpr auto catalog_fields = dag::fields(
    dag::field<&Catalog::offered, OptionalLink>("offered", dag::omitted_when_absent),
    dag::field<&Catalog::run, RecordLink>("run"),
    dag::field<&Catalog::root, RecordLink>("root"),
    dag::field<&Catalog::request, RecordLink>("request"),
    dag::field<&Catalog::expected_head, OptionalLink>("expected_head", dag::nullable),
    dag::field<&Catalog::before, RecordLink>("before"),
    dag::field<&Catalog::universe, RecordLink>("universe"),
    dag::field<&Catalog::policy, RecordLink>("policy"),
    dag::field<&Catalog::context_revision, OptionalLink>("context_revision", dag::nullable),
    dag::field<&Catalog::pin_revision, OptionalLink>("pin_revision", dag::nullable),
    dag::field<&Catalog::pins, OptionalLink>("pins", dag::nullable),
    dag::field<&Catalog::entries, dag::List<EntryCodec>>("entries"));
// In Catalog, offered is marked omitted_when_absent while expected_head, the two revisions and
// pins are nullable; the loads round-trip through this table, so each field's option and key must
// stay as they are.
inline constexpr auto catalog_record = dag::record<catalog_fields>("Catalog", kRecordOptions);

// No codec is named for these members, so the dag layer picks one from each member's type.
inline constexpr auto card_fields = dag::fields(
    dag::field<&Card::cid>("cid"),
    dag::field<&Card::parked>("parked"),
    dag::field<&Card::required>("required"),
    dag::field<&Card::bytes>("bytes"),
    dag::field<&Card::preview>("preview"));
inline constexpr auto card_record = dag::record<card_fields>("Card", kRecordOptions);

// next_offset is an optional 64-bit number marked nullable, unlike the omitted offered and queued
// links.
inline constexpr auto page_fields = dag::fields(
    dag::field<&Page::catalog, RecordLink>("catalog"),
    dag::field<&Page::expected_head, OptionalLink>("expected_head", dag::nullable),
    dag::field<&Page::offset>("offset"),
    dag::field<&Page::next_offset, dag::Optional<dag::U64>>("next_offset", dag::nullable),
    dag::field<&Page::cards, dag::List<dag::RecordCodec<card_record>>>("cards"));
inline constexpr auto page_record = dag::record<page_fields>("Page", kRecordOptions);

inline constexpr auto policy_fields = dag::fields(dag::field<&Policy::max_bytes>("max_bytes"));
inline constexpr auto policy_record = dag::record<policy_fields>("Policy", kRecordOptions);

// ---------------------------------------------------------------- proposals

inline constexpr auto actor_fields = dag::fields(
    dag::field<&Actor::model>("model"),
    dag::field<&Actor::harness>("harness"));
inline constexpr auto actor_record = dag::record<actor_fields>("Actor", kRecordOptions);

// occurrence is a record link, and action is written as a ChangeAction word.
inline constexpr auto change_fields = dag::fields(
    dag::field<&Change::occurrence, RecordLink>("occurrence"),
    dag::field<&Change::action, dag::Word<ChangeAction, kChangeActionEnum>>("action"),
    dag::field<&Change::reason>("reason"));
inline constexpr auto change_record = dag::record<change_fields>("Change", kRecordOptions);

// A proposal's inverse is an optional link, written as null when absent.
inline constexpr auto proposal_fields = dag::fields(
    dag::field<&Proposal::expected_head, OptionalLink>("expected_head", dag::nullable),
    dag::field<&Proposal::changes, dag::List<dag::RecordCodec<change_record>>>("changes"),
    dag::field<&Proposal::inverse, OptionalLink>("inverse", dag::nullable));
inline constexpr auto proposal_record = dag::record<proposal_fields>("Proposal", kRecordOptions);

// Queued embeds the actor and proposal records themselves, whereas Submission links its actor by
// CID; check_queued_proposal compares the embedded actor with the one loaded from that link.
inline constexpr auto queued_fields = dag::fields(
    dag::field<&Queued::catalog, RecordLink>("catalog"),
    dag::field<&Queued::actor, dag::RecordCodec<actor_record>>("actor"),
    dag::field<&Queued::proposal, dag::RecordCodec<proposal_record>>("proposal"));
inline constexpr auto queued_record = dag::record<queued_fields>("Queued", kRecordOptions);

inline constexpr auto submission_fields = dag::fields(
    dag::field<&Submission::queued, OptionalLink>("queued", dag::omitted_when_absent),
    dag::field<&Submission::catalog, RecordLink>("catalog"),
    dag::field<&Submission::actor, RecordLink>("actor"),
    dag::field<&Submission::proposal, dag::RecordCodec<proposal_record>>("proposal"));
inline constexpr auto submission_record = dag::record<submission_fields>("Submission", kRecordOptions);

// ---------------------------------------------------------------- decisions

inline constexpr auto outcome_variants = dag::variants<DecisionOutcome>(
    dag::unit_variant("Accepted"),
    dag::value_variant<&DecisionOutcome::refusal, dag::Word<RefusalKind, kRefusalKindEnum>>("Refused"));
// An outcome is a union selected by DecisionOutcome::tag: Accepted carries nothing and Refused
// carries a RefusalKind word.
inline constexpr auto outcome_union = dag::union_of<outcome_variants, &DecisionOutcome::tag>("DecisionOutcome");

inline constexpr auto elision_fields = dag::fields(
    dag::field<&Elision::occurrence, RecordLink>("occurrence"),
    dag::field<&Elision::unit, RecordLink>("unit"));
inline constexpr auto elision_record = dag::record<elision_fields>("Elision", kRecordOptions);

// Decision repeats the catalog's run, root, head, revisions, pins and policy, and adds the
// version, the before and optional after views, the outcome, elisions and bytes; its queued link
// appears only when present.
inline constexpr auto decision_fields = dag::fields(
    dag::field<&Decision::queued, OptionalLink>("queued", dag::omitted_when_absent),
    dag::field<&Decision::version>("version"),
    dag::field<&Decision::run, RecordLink>("run"),
    dag::field<&Decision::root, RecordLink>("root"),
    dag::field<&Decision::expected_head, OptionalLink>("expected_head", dag::nullable),
    dag::field<&Decision::catalog, RecordLink>("catalog"),
    dag::field<&Decision::proposal, RecordLink>("proposal"),
    dag::field<&Decision::actor, RecordLink>("actor"),
    dag::field<&Decision::objective_ref, dag::Optional<dag::Text>>("objective_ref", dag::nullable),
    dag::field<&Decision::context_revision, OptionalLink>("context_revision", dag::nullable),
    dag::field<&Decision::pin_revision, OptionalLink>("pin_revision", dag::nullable),
    dag::field<&Decision::pins, OptionalLink>("pins", dag::nullable),
    dag::field<&Decision::policy, RecordLink>("policy"),
    dag::field<&Decision::before, RecordLink>("before"),
    dag::field<&Decision::after, OptionalLink>("after", dag::nullable),
    dag::field<&Decision::outcome, dag::UnionCodec<outcome_union>>("outcome"),
    dag::field<&Decision::elisions, dag::List<dag::RecordCodec<elision_record>>>("elisions"),
    dag::field<&Decision::bytes>("bytes"));
inline constexpr auto decision_record = dag::record<decision_fields>("Decision", kRecordOptions);

}  // namespace vorn::harness::codecs
