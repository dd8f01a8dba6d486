#pragma once
// JSON forms of the event frame's records, the forms in which events, units
// and roots cross the Python boundary. Writers are compact with the fields in
// declaration order; readers take each record as an object (keys in any
// order) or as an array of its fields in declaration order, with the record
// reader's fixed messages (platform/json/record.hpp). CID texts are parsed and
// held to the profile their field requires; a failure is a JSON error whose
// message is the CodecError's text.
//
//   EventBody  {"root","origin","kind","payload","seq","sources","depth"}
//   event node {"payload":<EventBody>,"parents":[...]}   (other keys skipped)
//   RawUnit    {"op","source","span":{"start","end"},"elided","root","depth","life"}
//   RootEvent  {"kind","content","seq"}
// "kind" is "observation", "intervention" or "retrieval" (or an object of
// that one key with the value null), {"verdict":{"verdict":word}} or
// {"elision":{"unit":cid}}; CID sets are arrays in CID order.

#include <expected>
#include <string>
#include <string_view>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/cid_profile.hpp"
#include "agent-frame/src/event_records.hpp"
#include "platform/json/error.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

namespace vorn::frame {

// ----- field codecs

// A CID text of the given profile.
template <CidProfile P>
struct CidJsonCodec {
  using value_type = Cid;
  static std::expected<Cid, json::Error> read(json::Reader& reader);
  static void write(json::Writer& writer, const Cid& cid) { writer.string(cid_text(cid)); }
};

// An array of CID texts of the dag-cbor profile, read into a set (a repeated
// CID is kept once) and written in CID order.
struct RecordCidSetCodec {
  using value_type = CidSet;
  static std::expected<CidSet, json::Error> read(json::Reader& reader);
  static void write(json::Writer& writer, const CidSet& cids);
};

struct EventKindCodec {
  using value_type = EventKind;
  static std::expected<EventKind, json::Error> read(json::Reader& reader);
  static void write(json::Writer& writer, const EventKind& kind);
};

inline constexpr json::EnumSpec kDerivationOpEnum{"DerivationOp", kDerivationOpWords};
inline constexpr json::EnumSpec kUnitLifeEnum{"UnitLife", kUnitLifeWords};
inline constexpr json::EnumSpec kRootKindEnum{"RootKind", kRootKindWords};
inline constexpr json::EnumSpec kOriginEnum{"Origin", kOriginWords};
inline constexpr json::EnumSpec kVerdictKindEnum{"VerdictKind", kVerdictKindWords};
inline constexpr json::EnumSpec kEventKindEnum{"EventKind", kEventKindWords};

// ----- records

inline constexpr json::Field<Span> span_fields[] = {
    json::field<&Span::start>("start"),
    json::field<&Span::end>("end"),
};
inline constexpr json::RecordSpec<Span> span_record{.name = "Span", .fields = span_fields};

inline constexpr json::Field<RawUnit> raw_unit_fields[] = {
    json::field<&RawUnit::op, json::WordCodec<DerivationOp, kDerivationOpEnum>>("op"),
    json::field<&RawUnit::source, CidJsonCodec<CidProfile::raw>>("source"),
    json::field<&RawUnit::span, json::RecordCodec<span_record>>("span"),
    json::field<&RawUnit::elided, CidJsonCodec<CidProfile::raw>>("elided"),
    json::field<&RawUnit::root, CidJsonCodec<CidProfile::dag_cbor>>("root"),
    json::field<&RawUnit::depth>("depth"),
    json::field<&RawUnit::life, json::WordCodec<UnitLife, kUnitLifeEnum>>("life"),
};
inline constexpr json::RecordSpec<RawUnit> raw_unit_record{.name = "RawUnit", .fields = raw_unit_fields};

inline constexpr json::Field<RootEvent> root_event_fields[] = {
    json::field<&RootEvent::kind, json::WordCodec<RootKind, kRootKindEnum>>("kind"),
    json::field<&RootEvent::content, CidJsonCodec<CidProfile::raw>>("content"),
    json::field<&RootEvent::seq>("seq"),
};
inline constexpr json::RecordSpec<RootEvent> root_event_record{.name = "RootEvent", .fields = root_event_fields};

inline constexpr json::Field<EventBody> event_body_fields[] = {
    json::field<&EventBody::root, CidJsonCodec<CidProfile::dag_cbor>>("root"),
    json::field<&EventBody::origin, json::WordCodec<Origin, kOriginEnum>>("origin"),
    json::field<&EventBody::kind, EventKindCodec>("kind"),
    json::field<&EventBody::payload, CidJsonCodec<CidProfile::raw>>("payload"),
    json::field<&EventBody::seq>("seq"),
    json::field<&EventBody::sources, RecordCidSetCodec>("sources"),
    json::field<&EventBody::depth>("depth"),
};
inline constexpr json::RecordSpec<EventBody> event_body_record{.name = "EventBody", .fields = event_body_fields};

inline constexpr json::Field<EventNode> event_node_fields[] = {
    json::field<&EventNode::payload, json::RecordCodec<event_body_record>>("payload"),
    json::field<&EventNode::parents, RecordCidSetCodec>("parents"),
};
// Unlike the records, the envelope skips keys it does not know.
inline constexpr json::RecordSpec<EventNode> event_node_record{
    .name = "MerkleNode", .fields = event_node_fields, .unknown_fields = json::UnknownFields::skip};

// ----- whole texts

// Appends the body's JSON form; cannot fail.
void event_body_to_json(const EventBody& body, std::string& out);
// Reads a body at the reader's position.
std::expected<EventBody, json::Error> event_body_from_json(json::Reader& reader);

std::string event_node_to_json(const EventNode& node);
std::string unit_to_json(const RawUnit& unit);
std::string root_event_to_json(const RootEvent& root);

// Read a whole text holding one record; only whitespace may follow it.
std::expected<EventBody, json::Error> read_event_body_text(std::string_view text);
std::expected<EventNode, json::Error> read_event_node_text(std::string_view text);
std::expected<RawUnit, json::Error> read_raw_unit_text(std::string_view text);
std::expected<RootEvent, json::Error> read_root_event_text(std::string_view text);

// The JSON string value holding a CID's text form.
json::Value cid_to_text(const Cid& cid);

// ----- template bodies

template <CidProfile P>
std::expected<Cid, json::Error> CidJsonCodec<P>::read(json::Reader& reader) {
  auto text = json::read_string_value(reader);
  if (!text) return std::unexpected(std::move(text.error()));
  auto cid = parse_cid_of_profile(*text, P);
  if (!cid) return std::unexpected(reader.error_here(display(cid.error())));
  return *cid;
}

}  // namespace vorn::frame
