#pragma once
// What the record tables of the journal's records share (included by their
// .cpp files only): the link codecs of the two profiles, the span, and the
// options every such record declares.

#include "agent-frame/src/dag_record.hpp"
#include "agent-frame/src/event_cbor.hpp"

namespace vorn::harness::codecs {

namespace dag = frame::dag;
using RecordLink = dag::Link<frame::CidProfile::dag_cbor>;
using RawLink = dag::Link<frame::CidProfile::raw>;
using OptionalLink = dag::Optional<RecordLink>;
using SpanCodec = dag::External<frame::Span, &frame::read_span, &frame::write_span_cbor>;

// The journal's records report a value of the wrong type by its major type.
inline constexpr dag::RecordOptions kRecordOptions{.type_faults = frame::TypeFaults::by_major};
// ... as do the envelopes, which skip keys they do not know (the typed round
// trip then refuses such bytes).
inline constexpr dag::RecordOptions kNodeOptions{.unknown_keys = dag::UnknownKeys::skip,
                                                 .type_faults = frame::TypeFaults::by_major};

}  // namespace vorn::harness::codecs
