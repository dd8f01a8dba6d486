// The context records declared once.

#include "agent-harness/src/context_records.hpp"

#include "agent-frame/src/dag_record.hpp"

namespace vorn::harness {
namespace {

namespace dag = frame::dag;
using RecordLink = dag::Link<frame::CidProfile::dag_cbor>;
// The journal's records report a value of the wrong type by its major type.
constexpr dag::RecordOptions kRecordOptions{.type_faults = frame::TypeFaults::by_major};

constexpr json::EnumSpec kContextCardKindEnum{"ContextCardKind", kContextCardKindWords};

constexpr auto pins_fields = dag::fields(
    dag::field<&Pins::objective>("objective"),
    dag::field<&Pins::entries, dag::Map<dag::WordKey<ContextCardKind, kContextCardKindEnum>, RecordLink>>("entries"));
constexpr auto pins_record = dag::record<pins_fields>("Pins", kRecordOptions);

}  // namespace

void write_pins_cbor(frame::CborWriter& writer, const Pins& pins) { dag::write_record<pins_record>(writer, pins); }

std::expected<Pins, frame::DecodeFault> read_pins_cbor(frame::CborCursor& cursor) {
  return dag::read_record(cursor, pins_record);
}

}  // namespace vorn::harness
