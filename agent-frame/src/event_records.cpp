// The event frame's records declared once: each table below gives the
// canonical DAG-CBOR form (event_cbor.hpp) and, for the records that cross
// the Python boundary, the JSON form (event_json.hpp).

#include "agent-frame/src/dag_record.hpp"
#include "agent-frame/src/dag_union.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/src/event_json.hpp"

namespace vorn::frame {
namespace {

using dag::Link;
using dag::Word;
using RecordLink = Link<CidProfile::dag_cbor>;
using RawLink = Link<CidProfile::raw>;
using RecordLinkSet = dag::Set<RecordLink>;

// Each spec pairs a type name with its word table; a value's word is at its position, so
// Origin::model is 1 and reads and writes as "model".
constexpr json::EnumSpec kDerivationOpEnum{"DerivationOp", kDerivationOpWords};
constexpr json::EnumSpec kUnitLifeEnum{"UnitLife", kUnitLifeWords};
constexpr json::EnumSpec kRootKindEnum{"RootKind", kRootKindWords};
constexpr json::EnumSpec kOriginEnum{"Origin", kOriginWords};
constexpr json::EnumSpec kVerdictKindEnum{"VerdictKind", kVerdictKindWords};

// The JSON form follows declaration order, {"start","end"}. The canonical map sorts its keys by
// length, putting "end" (3 bytes) before "start" (5 bytes).
constexpr auto span_fields = dag::fields(
    dag::field<&Span::start>("start"),
    dag::field<&Span::end>("end"));
// Both the Derivation and RawUnit tables use this codec for their span field.
constexpr auto span_record = dag::record<span_fields>("Span");
using SpanCodec = dag::RecordCodec<span_record>;

// A unit's identity.
constexpr auto derivation_fields = dag::fields(
    dag::field<&Derivation::op, Word<DerivationOp, kDerivationOpEnum>>("op"),
    dag::field<&Derivation::source, RawLink>("source"),
    dag::field<&Derivation::span, SpanCodec>("span"),
    dag::field<&Derivation::elided, RawLink>("elided"),
    dag::field<&Derivation::root, RecordLink>("root"));
// unit_cid hashes this record's bytes, so depth and life take no part in a unit's CID.
constexpr auto derivation_record = dag::record<derivation_fields>("Derivation");

// A unit as it travels: its identity's fields, then depth and life.
constexpr auto raw_unit_fields = dag::fields(
    dag::field<&RawUnit::op, Word<DerivationOp, kDerivationOpEnum>>("op"),
    dag::field<&RawUnit::source, RawLink>("source"),
    dag::field<&RawUnit::span, SpanCodec>("span"),
    dag::field<&RawUnit::elided, RawLink>("elided"),
    dag::field<&RawUnit::root, RecordLink>("root"),
    dag::field<&RawUnit::depth>("depth"),
    dag::field<&RawUnit::life, Word<UnitLife, kUnitLifeEnum>>("life"));
// The first five fields repeat the Derivation table's names and codecs. A decoded wire unit's
// derivation() then yields the fields that unit_cid hashes.
constexpr auto raw_unit_record = dag::record<raw_unit_fields>("RawUnit");

constexpr auto root_event_fields = dag::fields(
    dag::field<&RootEvent::kind, Word<RootKind, kRootKindEnum>>("kind"),
    dag::field<&RootEvent::content, RawLink>("content"),
    dag::field<&RootEvent::seq>("seq"));
// `content` is a raw-profile link and `seq` a plain number.
constexpr auto root_event_record = dag::record<root_event_fields>("RootEvent");

// EventKind: three variants without data, and two whose data are fields of
// EventKind itself.
constexpr auto verdict_content_fields = dag::fields(
    dag::field<&EventKind::verdict, Word<VerdictKind, kVerdictKindEnum>>("verdict"));
// These fields point straight into EventKind, so reading a verdict fills EventKind::verdict with
// no content struct in between.
constexpr auto verdict_content = dag::record<verdict_content_fields>("EventKind::Verdict", {.kind = "struct variant"});
constexpr auto elision_content_fields = dag::fields(
    dag::field<&EventKind::unit, RecordLink>("unit"));
constexpr auto elision_content = dag::record<elision_content_fields>("EventKind::Elision", {.kind = "struct variant"});
// Listed in the order of EventKind::Tag's values: observation, intervention, verdict, retrieval,
// elision.
constexpr auto event_kind_variants = dag::variants<EventKind>(
    dag::unit_variant("observation"),
    dag::unit_variant("intervention"),
    dag::record_variant<verdict_content>("verdict"),
    dag::unit_variant("retrieval"),
    dag::record_variant<elision_content>("elision"));
// The union chooses its variant by EventKind::tag. Data fields of the other variants are neither
// read nor written.
constexpr auto event_kind_union = dag::union_of<event_kind_variants, &EventKind::tag>("EventKind");

constexpr auto event_body_fields = dag::fields(
    dag::field<&EventBody::root, RecordLink>("root"),
    dag::field<&EventBody::origin, Word<Origin, kOriginEnum>>("origin"),
    dag::field<&EventBody::kind, dag::UnionCodec<event_kind_union>>("kind"),
    dag::field<&EventBody::payload, RawLink>("payload"),
    dag::field<&EventBody::seq>("seq"),
    dag::field<&EventBody::sources, RecordLinkSet>("sources"),
    dag::field<&EventBody::depth>("depth"));
// `sources` is a set of dag-cbor profile links, written in CID order whatever order it was built
// in.
constexpr auto event_body_record = dag::record<event_body_fields>("EventBody");

// The node envelopes skip keys they do not know; the typed round trip then
// refuses such bytes.
constexpr dag::RecordOptions kNodeOptions{.unknown_keys = dag::UnknownKeys::skip};

// The node's canonical bytes cover the parents as well as the body, so event_cid changes with the
// parents.
constexpr auto event_node_fields = dag::fields(
    dag::field<&EventNode::payload, dag::RecordCodec<event_body_record>>("payload"),
    dag::field<&EventNode::parents, RecordLinkSet>("parents"));
// Both envelopes carry the record name "MerkleNode" and skip unknown keys.
constexpr auto event_node_record = dag::record<event_node_fields>("MerkleNode", kNodeOptions);

constexpr auto packet_fields = dag::fields(
    dag::field<&Packet::units, dag::List<RecordLink>>("units"));
// Units are a list, not a set: order and repeats are kept in the bytes.
constexpr auto packet_record = dag::record<packet_fields>("Packet");

constexpr auto packet_node_fields = dag::fields(
    dag::field<&PacketNode::payload, dag::RecordCodec<packet_record>>("payload"),
    dag::field<&PacketNode::parents, RecordLinkSet>("parents"));
constexpr auto packet_node_record = dag::record<packet_node_fields>("MerkleNode", kNodeOptions);

// Every profile link takes 41 bytes; with the keys and heads a body without
// sources or parents takes about 180 bytes.
std::size_t event_node_size(const EventNode& node) {
  // This size goes to encode_record as its second argument. One parent and one source give 192 +
  // 82 = 274. The buffer can grow, so a low estimate still gives complete bytes.
  return 192 + 41 * (node.parents.size() + node.payload.sources.size());
}

}  // namespace

// ----- canonical forms

std::vector<std::uint8_t> encode_event_node(const EventNode& node) {
  return dag::encode_record<event_node_record>(node, event_node_size(node));
}

std::vector<std::uint8_t> encode_packet_node(const PacketNode& node) {
  // Same scheme as the event node: 64 bytes, plus 41 for each parent and unit. Two parents and
  // three units give 269.
  return dag::encode_record<packet_node_record>(node, 64 + 41 * (node.parents.size() + node.payload.units.size()));
}

std::vector<std::uint8_t> encode_derivation(const Derivation& derivation) {
  // A Derivation holds three links of 41 bytes each, plus a span, a word and five keys.
  return dag::encode_record<derivation_record>(derivation, 192);
}

// Drops depth and life, so the bytes equal those of the unit's Derivation.
std::vector<std::uint8_t> encode_derivation(const RawUnit& unit) { return encode_derivation(unit.derivation()); }

std::vector<std::uint8_t> encode_unit_wire(const RawUnit& unit) {
  // Adds depth and life to the identity fields.
  return dag::encode_record<raw_unit_record>(unit, 208);
}

std::vector<std::uint8_t> encode_root_event(const RootEvent& root) {
  return dag::encode_record<root_event_record>(root, 64);
}

Cid event_cid(const EventNode& node) { return dag::record_cid<event_node_record>(node); }
// Two units that differ only in depth or life get the same CID.
Cid unit_cid(const RawUnit& unit) { return dag::record_cid<derivation_record>(unit.derivation()); }
Cid unit_cid(const Derivation& derivation) { return dag::record_cid<derivation_record>(derivation); }
Cid root_cid(const RootEvent& root) { return dag::record_cid<root_event_record>(root); }

std::expected<Derivation, DecodeFault> read_derivation(CborCursor& cursor) {
  return dag::read_record(cursor, derivation_record);
}

std::expected<Span, DecodeFault> read_span(CborCursor& cursor) { return dag::read_record(cursor, span_record); }

// Appends the span's map at the writer's current position, "end" first.
void write_span_cbor(CborWriter& writer, const Span& span) { dag::write_record<span_record>(writer, span); }

std::expected<EventNode, CodecError> decode_event_node(std::span<const std::uint8_t> bytes) {
  // A node with an extra key passes the typed read, since the key is skipped. Its re-encoding
  // lacks that key and differs from the input, so the decode fails.
  return dag::decode_record<event_node_record>(bytes);
}

std::expected<RawUnit, CodecError> decode_unit_wire(std::span<const std::uint8_t> bytes) {
  // Unlike read_derivation, this keeps depth and life in the returned unit.
  return dag::decode_record<raw_unit_record>(bytes);
}

std::expected<RootEvent, CodecError> decode_root_event(std::span<const std::uint8_t> bytes) {
  return dag::decode_record<root_event_record>(bytes);
}

std::expected<PacketNode, CodecError> decode_packet_node(std::span<const std::uint8_t> bytes) {
  return dag::decode_record<packet_node_record>(bytes);
}

// ----- JSON forms

void event_body_to_json(const EventBody& body, std::string& out) {
  json::Writer writer(out);
  // The JSON form is derived from the same table, so the JSON and canonical forms share field
  // names and codecs.
  json::write_record(writer, body, dag::json_form<event_body_record>);
}

std::string event_node_to_json(const EventNode& node) {
  // The body is written as a nested object under "payload", and the parents as an array of CID
  // texts in CID order.
  return json::record_to_text(node, dag::json_form<event_node_record>);
}
std::string unit_to_json(const RawUnit& unit) { return json::record_to_text(unit, dag::json_form<raw_unit_record>); }
std::string root_event_to_json(const RootEvent& root) {
  return json::record_to_text(root, dag::json_form<root_event_record>);
}

std::expected<EventBody, json::Error> read_event_body_text(std::string_view text) {
  return json::read_record_text(text, dag::json_form<event_body_record>);
}
std::expected<EventNode, json::Error> read_event_node_text(std::string_view text) {
  return json::read_record_text(text, dag::json_form<event_node_record>);
}
std::expected<RawUnit, json::Error> read_raw_unit_text(std::string_view text) {
  return json::read_record_text(text, dag::json_form<raw_unit_record>);
}
std::expected<RootEvent, json::Error> read_root_event_text(std::string_view text) {
  return json::read_record_text(text, dag::json_form<root_event_record>);
}

json::Value cid_to_text(const Cid& cid) { return json::Value(cid_text(cid)); }

}  // namespace vorn::frame
