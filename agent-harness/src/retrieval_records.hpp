#pragma once
// The receipt of one bounded re-read: which CID was followed, the byte range
// of its material returned, the material's whole length, the raw CID of the
// returned bytes, and the pieces of them drawn from source events. It is a
// node like an event node, its payload a RetrievalBody and its parents the
// followed pointer and the retrieval event minted for every piece.
//
// Canonical forms, entries in DAG-CBOR key order:
//   node           parents (links in CID order), payload
//   RetrievalBody  span, parts, total, payload (raw link), pointer
//   RetrievalPart  span, event, source
// The node skips keys other than its two (the typed round trip then refuses
// it); the body and its parts refuse unknown, repeated and missing keys, a
// link of the other profile, and a value of the wrong type by its major type.

#include <cstdint>
#include <expected>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"

namespace vorn::harness {

struct RetrievalPart {
  frame::Cid source;  // the event whose material the piece is drawn from
  frame::Span span;   // within the bytes that source contributes to the material
  frame::Cid event;   // the retrieval event minted for the piece
  friend bool operator==(const RetrievalPart&, const RetrievalPart&) = default;
};

struct RetrievalBody {
  frame::Cid pointer;  // the event or packet followed
  frame::Span span;    // returned, within the material; start is the offset asked for
  std::uint64_t total = 0;
  frame::Cid payload;  // raw profile: the returned bytes
  std::vector<RetrievalPart> parts;  // in the order they occur in the slice
  friend bool operator==(const RetrievalBody&, const RetrievalBody&) = default;
};

struct RetrievalNode {
  RetrievalBody payload;
  frame::CidSet parents;  // retrieval_node_parents of the body
  friend bool operator==(const RetrievalNode&, const RetrievalNode&) = default;
};

// The pointer and the event of every part.
frame::CidSet retrieval_node_parents(const RetrievalBody& body);

std::vector<std::uint8_t> encode_retrieval_node(const RetrievalNode& node);

// Stores the receipt of `body` (the node with its parents) and gives its CID;
// failures as record_writes.hpp says.
std::expected<frame::Cid, HarnessError> put_retrieval_record(FrameStore& store, const RetrievalBody& body);

// The typed load of a receipt (typed_load.hpp).
std::expected<RetrievalNode, HarnessError> load_retrieval_body(const FrameStore& store, const frame::Cid& cid);

// A packet node: the units elided from one projection, chained to the packet
// before it as its only parent. Stored like any record node.
std::expected<frame::Cid, HarnessError> put_packet_node(FrameStore& store, const frame::PacketNode& node);
// Its typed load; the parents are not counted here.
std::expected<frame::PacketNode, HarnessError> load_packet_node(const FrameStore& store, const frame::Cid& cid);

}  // namespace vorn::harness
