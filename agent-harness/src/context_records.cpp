// The context records declared once.

#include "agent-harness/src/context_records.hpp"

#include "agent-harness/src/journal_codecs.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

using namespace codecs;

// Pin kinds are written and read as words, and a kind's enum value is its position in
// kContextCardKindWords. Reordering either the enum or the word array changes which word each kind
// maps to.
constexpr json::EnumSpec kContextCardKindEnum{"ContextCardKind", kContextCardKindWords};

// event is checked as a record-profile link and source as a raw link, so a CID of the other
// profile is refused when read.
constexpr auto entry_fields = dag::fields(
    dag::field<&Entry::event, RecordLink>("event"),
    dag::field<&Entry::source, RawLink>("source"),
    dag::field<&Entry::role>("role"),
    dag::field<&Entry::span, SpanCodec>("span"));
// Used both as the element codec of Projection.entries and by write_entry_cbor and
// read_entry_cbor, so an entry has the same form whether nested or written alone.
constexpr auto entry_record = dag::record<entry_fields>("Entry", kRecordOptions);

// The template is a raw link. Entries are written inline as a list of Entry maps, not as links.
constexpr auto projection_fields = dag::fields(
    dag::field<&Projection::schema>("schema"),
    dag::field<&Projection::renderer>("renderer"),
    dag::field<&Projection::field>("field"),
    dag::field<&Projection::template_, RawLink>("template"),
    dag::field<&Projection::entries, dag::List<dag::RecordCodec<entry_record>>>("entries"));
constexpr auto projection_record = dag::record<projection_fields>("Projection", kRecordOptions);

// Because of omitted_when_absent, an absent composition leaves its key out of the map instead of
// writing null, and a written null would not match that form.
constexpr auto request_record_fields = dag::fields(
    dag::field<&RequestRecord::composition, dag::Optional<RecordLink>>("composition", dag::omitted_when_absent),
    dag::field<&RequestRecord::projection, RecordLink>("projection"),
    dag::field<&RequestRecord::commitment, RawLink>("commitment"),
    dag::field<&RequestRecord::format>("format"));
constexpr auto request_record_record = dag::record<request_record_fields>("RequestRecord", kRecordOptions);

// The pins map holds only the kinds that are present, each keyed by its word and pointing to a
// record-profile link.
constexpr auto pins_fields = dag::fields(
    dag::field<&Pins::objective>("objective"),
    dag::field<&Pins::entries, dag::Map<dag::WordKey<ContextCardKind, kContextCardKindEnum>, RecordLink>>("entries"));
constexpr auto pins_record = dag::record<pins_fields>("Pins", kRecordOptions);

// A link takes 41 bytes, an entry about 110 with its role.
std::size_t projection_size(const Projection& projection) { return 128 + 112 * projection.entries.size(); }

}  // namespace

// The size given to encode_record grows with the entry count, 128 plus 112 per entry; three
// entries give 464.
std::vector<std::uint8_t> encode_projection(const Projection& projection) {
  return dag::encode_record<projection_record>(projection, projection_size(projection));
}
// A request record has a fixed number of fields, so a constant size is given.
std::vector<std::uint8_t> encode_request_record(const RequestRecord& record) {
  return dag::encode_record<request_record_record>(record, 192);
}
// The size is 64 plus 64 per pinned kind; all six kinds give 448.
std::vector<std::uint8_t> encode_pins(const Pins& pins) {
  return dag::encode_record<pins_record>(pins, 64 + 64 * pins.entries.size());
}
// Hashes the canonical bytes under the dag-cbor profile without storing anything, so equal Pins
// always give the same CID as the stored record.
frame::Cid pins_record_cid(const Pins& pins) { return frame::profile_cid(frame::kDagCborCodec, encode_pins(pins)); }

std::expected<Projection, HarnessError> load_projection(const FrameStore& store, const frame::Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<projection_record>);
}
std::expected<RequestRecord, HarnessError> load_request_record(const FrameStore& store, const frame::Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<request_record_record>);
}
std::expected<Pins, HarnessError> load_semantic_pins(const FrameStore& store, const frame::Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<pins_record>);
}

// put_record encodes with the given function and stores the result, so stored bytes are always the
// canonical encoding.
std::expected<frame::Cid, HarnessError> store_request_record(FrameStore& store, const RequestRecord& record) {
  return put_record(store, record, &encode_request_record);
}
std::expected<frame::Cid, HarnessError> put_projection_record(FrameStore& store, const Projection& projection) {
  return put_record(store, projection, &encode_projection);
}

// These write or read a single inline map at the writer's or cursor's current position, for
// records defined in other files.
void write_entry_cbor(frame::CborWriter& writer, const Entry& entry) { dag::write_record<entry_record>(writer, entry); }
std::expected<Entry, frame::DecodeFault> read_entry_cbor(frame::CborCursor& cursor) {
  return dag::read_record(cursor, entry_record);
}
void write_pins_cbor(frame::CborWriter& writer, const Pins& pins) { dag::write_record<pins_record>(writer, pins); }
std::expected<Pins, frame::DecodeFault> read_pins_cbor(frame::CborCursor& cursor) {
  return dag::read_record(cursor, pins_record);
}

}  // namespace vorn::harness
