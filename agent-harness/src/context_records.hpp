#pragma once
// The records of one recorded request and of what a context must keep.
//
//   Projection     how a request is made from journalled material: its
//                  messages (entries), the request template they go back
//                  into and the renderer that makes the provider body
//   Entry          one message: the event it was journalled under, the raw
//                  source bytes holding it, its role and its span
//   RequestRecord  what was dispatched: the projection, the raw CID of the
//                  rendered body (the commitment), the composition it was
//                  found equal to (if any) and the request format
//   Pins           the semantic pins: an objective and, for each of six
//                  context card kinds, the event pinned for it; inline in the
//                  `semantic_pins` journal record and stored on its own
//
// Canonical forms, entries in DAG-CBOR key order:
//   Projection     field, schema, entries, renderer, template
//   Entry          role, span, event, source
//   RequestRecord  format, commitment, projection, composition (left out when absent)
//   Pins           entries, objective; entries maps each kind present to a
//                  link: Objective, ObservedFacts, LatestOperator,
//                  SelectedTarget, LiveToolExchange, SystemConstraint
// `template`, `source` and `commitment` are raw links, the other links of the
// record profile. Readers refuse unknown, repeated and missing keys, a link
// of the other profile, a pin kind outside the six words, and a value of the
// wrong type by its major type (journal_record.hpp).

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"

namespace vorn::frame {
class CborCursor;
class CborWriter;
}  // namespace vorn::frame

namespace vorn::harness {

struct Entry {
  frame::Cid event;   // record profile
  frame::Cid source;  // raw profile: the message as compact JSON text
  std::string role;
  frame::Span span;  // of the source; a recorded request's entries cover it whole
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The renderer words a projection names.
inline constexpr std::string_view kJsonMessagesRenderer = "json-messages-v1";
inline constexpr std::string_view kOpenAiMessagesRenderer = "openai-messages-v1";
inline constexpr std::string_view kAnthropicMessagesRenderer = "anthropic-messages-v1";
inline constexpr std::string_view kResponsesMessagesRenderer = "responses-messages-v1";

struct Projection {
  std::uint32_t schema = 1;
  std::string renderer;
  std::string field;       // "messages", or "input" for the Responses format
  frame::Cid template_;    // raw profile: the body with an empty array under `field`
  std::vector<Entry> entries;
  friend bool operator==(const Projection&, const Projection&) = default;
};

// The format of requests that read a composition's context: it never pins
// the run's provider format.
inline constexpr std::string_view kCompositionFormat = "composition-context-v1";

struct RequestRecord {
  std::optional<frame::Cid> composition;  // left out of the map when absent
  frame::Cid projection;
  frame::Cid commitment;  // raw profile: the rendered body
  std::string format;
  friend bool operator==(const RequestRecord&, const RequestRecord&) = default;
};

// Each value is its word's position.
enum class ContextCardKind : std::uint8_t {
  Objective, SelectedTarget, ObservedFacts, LatestOperator, SystemConstraint, LiveToolExchange
};
inline constexpr std::array<std::string_view, 6> kContextCardKindWords = {
    "Objective", "SelectedTarget", "ObservedFacts", "LatestOperator", "SystemConstraint", "LiveToolExchange"};

struct Pins {
  std::string objective;  // a decision repeats it as its objective_ref
  std::map<ContextCardKind, frame::Cid> entries;
  friend bool operator==(const Pins&, const Pins&) = default;
};

// Canonical bytes.
std::vector<std::uint8_t> encode_projection(const Projection& projection);
std::vector<std::uint8_t> encode_request_record(const RequestRecord& record);
std::vector<std::uint8_t> encode_pins(const Pins& pins);
// The dag-cbor CID of a Pins record's canonical bytes.
frame::Cid pins_record_cid(const Pins& pins);

// Typed loads (typed_load.hpp).
std::expected<Projection, HarnessError> load_projection(const FrameStore& store, const frame::Cid& cid);
std::expected<RequestRecord, HarnessError> load_request_record(const FrameStore& store, const frame::Cid& cid);
std::expected<Pins, HarnessError> load_semantic_pins(const FrameStore& store, const frame::Cid& cid);

// Encodes, checks, names and stores the record; gives its CID. Every failure
// is Storage, and nothing is stored then; storing it again gives the same CID.
std::expected<frame::Cid, HarnessError> store_request_record(FrameStore& store, const RequestRecord& record);
std::expected<frame::Cid, HarnessError> put_projection_record(FrameStore& store, const Projection& projection);

// For the records of other files that hold these inline: the canonical map,
// and its typed reader (the cursor's next value).
void write_entry_cbor(frame::CborWriter& writer, const Entry& entry);
std::expected<Entry, frame::DecodeFault> read_entry_cbor(frame::CborCursor& cursor);
void write_pins_cbor(frame::CborWriter& writer, const Pins& pins);
std::expected<Pins, frame::DecodeFault> read_pins_cbor(frame::CborCursor& cursor);

}  // namespace vorn::harness
