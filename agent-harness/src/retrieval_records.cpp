// The retrieval records declared once.

#include "agent-harness/src/retrieval_records.hpp"

#include "agent-frame/src/event_cbor.hpp"

#include "agent-harness/src/journal_codecs.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

using namespace codecs;

// Keys are listed here in struct order; the canonical form orders them span, event, source, as the
// header gives.
constexpr auto part_fields = dag::fields(
    dag::field<&RetrievalPart::source, RecordLink>("source"),
    dag::field<&RetrievalPart::span, SpanCodec>("span"),
    dag::field<&RetrievalPart::event, RecordLink>("event"));
constexpr auto part_record = dag::record<part_fields>("RetrievalPart", kRecordOptions);

// payload uses RawLink because it names raw returned bytes, while pointer is a record link; total
// uses the default codec for its integer.
constexpr auto body_fields = dag::fields(
    dag::field<&RetrievalBody::pointer, RecordLink>("pointer"),
    dag::field<&RetrievalBody::span, SpanCodec>("span"),
    dag::field<&RetrievalBody::total>("total"),
    dag::field<&RetrievalBody::payload, RawLink>("payload"),
    dag::field<&RetrievalBody::parts, dag::List<dag::RecordCodec<part_record>>>("parts"));
constexpr auto body_record = dag::record<body_fields>("RetrievalBody", kRecordOptions);

constexpr auto node_fields = dag::fields(
    dag::field<&RetrievalNode::payload, dag::RecordCodec<body_record>>("payload"),
    dag::field<&RetrievalNode::parents, dag::Set<RecordLink>>("parents"));
// The node record is named MerkleNode and uses kNodeOptions rather than kRecordOptions, matching
// the header's note that the node skips unknown keys.
constexpr auto node_record = dag::record<node_fields>("MerkleNode", kNodeOptions);

}  // namespace

frame::CidSet retrieval_node_parents(const RetrievalBody& body) {
  // The set starts with the pointer, then takes each part's event, so a repeated event becomes a
  // single parent.
  frame::CidSet parents{body.pointer};
  for (const RetrievalPart& part : body.parts) parents.insert(part.event);
  return parents;
}

std::vector<std::uint8_t> encode_retrieval_node(const RetrievalNode& node) {
  // Links take 41 bytes; a part holds two and a span.
  return dag::encode_record<node_record>(node, 160 + 41 * node.parents.size() + 112 * node.payload.parts.size());
}

std::expected<frame::Cid, HarnessError> put_retrieval_record(FrameStore& store, const RetrievalBody& body) {
  // Parents are derived from the body, so a stored receipt's parents always agree with its pointer
  // and parts.
  const RetrievalNode node{body, retrieval_node_parents(body)};
  return put_record(store, node, &encode_retrieval_node);
}

std::expected<RetrievalNode, HarnessError> load_retrieval_body(const FrameStore& store, const frame::Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<node_record>);
}

std::expected<frame::Cid, HarnessError> put_packet_node(FrameStore& store, const frame::PacketNode& node) {
  return put_record(store, node, &frame::encode_packet_node);
}

std::expected<frame::PacketNode, HarnessError> load_packet_node(const FrameStore& store, const frame::Cid& cid) {
  return typed_load(store, cid, &frame::decode_packet_node);
}

}  // namespace vorn::harness
