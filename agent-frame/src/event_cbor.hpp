#pragma once
// Canonical DAG-CBOR forms of the event frame's records, the CIDs named by
// them, and the typed readers of the forms that arrive from outside. The
// forms derive from the records' tables in event_records.cpp.
//
// Every record is a map holding all its fields (none left out, none null), its
// entries in DAG-CBOR key order:
//   Span        end, start
//   Derivation  op, root, span, elided, source              (a unit's identity)
//   RawUnit     op, life, root, span, depth, elided, source (a unit's wire form)
//   RootEvent   seq, kind, content
//   EventBody   seq, kind, root, depth, origin, payload, sources
//   node        parents, payload                           (event and packet nodes)
//   Packet      units
// Words as text; an EventKind with data as a one-entry map ({"verdict":
// {"verdict": word}}, {"elision": {"unit": link}}); CID sets as arrays of
// links in CID order. There is one writer per form: the unit wire writer
// serves both transfer and the round trip of a decoded unit, and the event
// node writer both naming and the round trip of a decoded node.
//
// The writers cannot fail: they only append to a growable buffer.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "agent-frame/src/cbor_cursor.hpp"
#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/event_records.hpp"

namespace vorn::frame {

// The canonical bytes of each record.
std::vector<std::uint8_t> encode_event_node(const EventNode& node);
std::vector<std::uint8_t> encode_packet_node(const PacketNode& node);
std::vector<std::uint8_t> encode_derivation(const Derivation& derivation);
std::vector<std::uint8_t> encode_derivation(const RawUnit& unit);  // the unit's identity bytes
std::vector<std::uint8_t> encode_unit_wire(const RawUnit& unit);   // the unit's wire bytes
std::vector<std::uint8_t> encode_root_event(const RootEvent& root);

// The record CIDs (dag-cbor profile) of those bytes.
Cid event_cid(const EventNode& node);
Cid unit_cid(const RawUnit& unit);
Cid unit_cid(const Derivation& derivation);
Cid root_cid(const RootEvent& root);

// Typed readers of the cursor's next value (see dag_record.hpp); they refuse
// unknown keys and hold CIDs to the profile of their field.
std::expected<Derivation, DecodeFault> read_derivation(CborCursor& cursor);
// A span, for the records of other files that hold one.
std::expected<Span, DecodeFault> read_span(CborCursor& cursor);
void write_span_cbor(CborWriter& writer, const Span& span);

// From outside bytes: the canonical check, the typed read, and the typed round
// trip (the record's writer must give back exactly the input). The node
// envelope skips keys other than "payload" and "parents" with their values,
// which the round trip then refuses.
std::expected<EventNode, CodecError> decode_event_node(std::span<const std::uint8_t> bytes);
std::expected<RawUnit, CodecError> decode_unit_wire(std::span<const std::uint8_t> bytes);
std::expected<RootEvent, CodecError> decode_root_event(std::span<const std::uint8_t> bytes);
std::expected<PacketNode, CodecError> decode_packet_node(std::span<const std::uint8_t> bytes);

}  // namespace vorn::frame
