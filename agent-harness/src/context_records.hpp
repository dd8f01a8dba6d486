#pragma once
// What a context must keep: the semantic pins, an objective and, for each of
// six context card kinds, the event pinned for it. Carried inline by the
// `semantic_pins` journal record and stored on its own, where catalogs and
// decisions name it by the CID of its canonical bytes.
//
// Canonical form: {"entries": {word: link, ...}, "objective": text}; the
// entries map holds one link per kind present, its keys in DAG-CBOR order
// (Objective, ObservedFacts, LatestOperator, SelectedTarget, LiveToolExchange,
// SystemConstraint), and is the empty map 0xA0 with no kind present. A key
// outside the six words fails with "unknown variant `{}`, expected one of
// `Objective`, ...".

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "agent-frame/src/cid.hpp"

namespace vorn::frame {
class CborCursor;
class CborWriter;
struct DecodeFault;
}  // namespace vorn::frame

namespace vorn::harness {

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

// The canonical map, and its typed reader (the cursor's next value).
void write_pins_cbor(frame::CborWriter& writer, const Pins& pins);
std::expected<Pins, frame::DecodeFault> read_pins_cbor(frame::CborCursor& cursor);

}  // namespace vorn::harness
