// The composition records declared once.

#include "agent-harness/src/composition_records.hpp"

#include "agent-frame/src/dag_union.hpp"
#include "agent-harness/src/journal_codecs.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

using namespace codecs;
using EntryCodec = dag::External<Entry, &read_entry_cbor, &write_entry_cbor>;

constexpr json::EnumSpec kChangeActionEnum{"ChangeAction", kChangeActionWords};
constexpr json::EnumSpec kRefusalKindEnum{"RefusalKind", kRefusalKindWords};

// ---------------------------------------------------------------- catalogs

constexpr auto catalog_fields = dag::fields(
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
constexpr auto catalog_record = dag::record<catalog_fields>("Catalog", kRecordOptions);

constexpr auto card_fields = dag::fields(
    dag::field<&Card::cid>("cid"),
    dag::field<&Card::parked>("parked"),
    dag::field<&Card::required>("required"),
    dag::field<&Card::bytes>("bytes"),
    dag::field<&Card::preview>("preview"));
constexpr auto card_record = dag::record<card_fields>("Card", kRecordOptions);

constexpr auto page_fields = dag::fields(
    dag::field<&Page::catalog, RecordLink>("catalog"),
    dag::field<&Page::expected_head, OptionalLink>("expected_head", dag::nullable),
    dag::field<&Page::offset>("offset"),
    dag::field<&Page::next_offset, dag::Optional<dag::U64>>("next_offset", dag::nullable),
    dag::field<&Page::cards, dag::List<dag::RecordCodec<card_record>>>("cards"));
constexpr auto page_record = dag::record<page_fields>("Page", kRecordOptions);

constexpr auto policy_fields = dag::fields(dag::field<&Policy::max_bytes>("max_bytes"));
constexpr auto policy_record = dag::record<policy_fields>("Policy", kRecordOptions);

// ---------------------------------------------------------------- proposals

constexpr auto actor_fields = dag::fields(
    dag::field<&Actor::model>("model"),
    dag::field<&Actor::harness>("harness"));
constexpr auto actor_record = dag::record<actor_fields>("Actor", kRecordOptions);

constexpr auto change_fields = dag::fields(
    dag::field<&Change::occurrence, RecordLink>("occurrence"),
    dag::field<&Change::action, dag::Word<ChangeAction, kChangeActionEnum>>("action"),
    dag::field<&Change::reason>("reason"));
constexpr auto change_record = dag::record<change_fields>("Change", kRecordOptions);

constexpr auto proposal_fields = dag::fields(
    dag::field<&Proposal::expected_head, OptionalLink>("expected_head", dag::nullable),
    dag::field<&Proposal::changes, dag::List<dag::RecordCodec<change_record>>>("changes"),
    dag::field<&Proposal::inverse, OptionalLink>("inverse", dag::nullable));
constexpr auto proposal_record = dag::record<proposal_fields>("Proposal", kRecordOptions);

constexpr auto queued_fields = dag::fields(
    dag::field<&Queued::catalog, RecordLink>("catalog"),
    dag::field<&Queued::actor, dag::RecordCodec<actor_record>>("actor"),
    dag::field<&Queued::proposal, dag::RecordCodec<proposal_record>>("proposal"));
constexpr auto queued_record = dag::record<queued_fields>("Queued", kRecordOptions);

constexpr auto submission_fields = dag::fields(
    dag::field<&Submission::queued, OptionalLink>("queued", dag::omitted_when_absent),
    dag::field<&Submission::catalog, RecordLink>("catalog"),
    dag::field<&Submission::actor, RecordLink>("actor"),
    dag::field<&Submission::proposal, dag::RecordCodec<proposal_record>>("proposal"));
constexpr auto submission_record = dag::record<submission_fields>("Submission", kRecordOptions);

// ---------------------------------------------------------------- decisions

constexpr auto outcome_variants = dag::variants<DecisionOutcome>(
    dag::unit_variant("Accepted"),
    dag::value_variant<&DecisionOutcome::refusal, dag::Word<RefusalKind, kRefusalKindEnum>>("Refused"));
constexpr auto outcome_union = dag::union_of<outcome_variants, &DecisionOutcome::tag>("DecisionOutcome");

constexpr auto elision_fields = dag::fields(
    dag::field<&Elision::occurrence, RecordLink>("occurrence"),
    dag::field<&Elision::unit, RecordLink>("unit"));
constexpr auto elision_record = dag::record<elision_fields>("Elision", kRecordOptions);

constexpr auto decision_fields = dag::fields(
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
constexpr auto decision_record = dag::record<decision_fields>("Decision", kRecordOptions);

// A link takes 41 bytes; room for the keys and a little text besides.
constexpr std::size_t links(std::size_t n) { return 64 + 48 * n; }

std::expected<std::uint64_t, frame::CodecError> decode_max_bytes(std::span<const std::uint8_t> bytes) {
  auto policy = dag::decode_record<policy_record>(bytes);
  if (!policy) return std::unexpected(std::move(policy.error()));
  return policy->max_bytes;
}

}  // namespace

std::vector<std::uint8_t> encode_catalog(const Catalog& catalog) {
  return dag::encode_record<catalog_record>(catalog, links(11) + 112 * catalog.entries.size());
}
std::vector<std::uint8_t> encode_page(const Page& page) {
  return dag::encode_record<page_record>(page, links(2) + 256 * page.cards.size());
}
std::vector<std::uint8_t> encode_policy(const Policy& policy) { return dag::encode_record<policy_record>(policy, 16); }
std::vector<std::uint8_t> encode_actor(const Actor& actor) { return dag::encode_record<actor_record>(actor, 64); }
std::vector<std::uint8_t> encode_queued(const Queued& queued) {
  return dag::encode_record<queued_record>(queued, links(4) + 96 * queued.proposal.changes.size());
}
std::vector<std::uint8_t> encode_submission(const Submission& submission) {
  return dag::encode_record<submission_record>(submission, links(5) + 96 * submission.proposal.changes.size());
}
std::vector<std::uint8_t> encode_decision(const Decision& decision) {
  return dag::encode_record<decision_record>(decision, links(16) + 96 * decision.elisions.size());
}

std::expected<Catalog, HarnessError> load_catalog(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<catalog_record>);
}
std::expected<Page, HarnessError> load_catalog_page(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<page_record>);
}
std::expected<std::vector<Page>, HarnessError> load_catalog_pages(const FrameStore& store, std::span<const Cid> pages) {
  std::vector<Page> loaded;
  loaded.reserve(pages.size());
  for (const Cid& cid : pages) {
    auto page = load_catalog_page(store, cid);
    if (!page) return std::unexpected(std::move(page.error()));
    loaded.push_back(std::move(*page));
  }
  return loaded;
}

std::expected<std::uint64_t, HarnessError> load_max_bytes(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &decode_max_bytes);
}
std::expected<Queued, HarnessError> load_queued(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<queued_record>);
}
std::expected<Actor, HarnessError> load_actor(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<actor_record>);
}
std::expected<Decision, HarnessError> load_decision(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<decision_record>);
}
std::expected<Submission, frame::CodecError> load_submission(std::span<const std::uint8_t> bytes) {
  return dag::decode_record<submission_record>(bytes);
}

}  // namespace vorn::harness
