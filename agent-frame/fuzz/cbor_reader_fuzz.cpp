// Fuzz target for the strict reader and the canonical check. Besides not
// crashing, every input must keep the codec's invariants:
// - the check accepts exactly the inputs the writer reproduces from what the
//   reader read, and fails with the reader's own fault otherwise;
// - whatever the writer makes of an accepted value is canonical and reads back
//   to bytes that re-encode identically;
// - the typed readers, which read straight from the bytes, fail with the
//   reader's fault when the bytes have one and with the check's verdict when
//   they are not canonical; a record they accept writes back to the input.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/tests/dag_value.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// `decoded` is a typed read of `input`; `read` and `checked` are the generic
// read and the canonical check of the same bytes.
template <class Record, class Encode>
void require_typed_agrees(const std::expected<Record, vorn::frame::CodecError>& decoded,
                          std::span<const std::uint8_t> input,
                          const std::expected<vorn::frame::DagValue, vorn::frame::DecodeFault>& read,
                          const std::expected<void, vorn::frame::CodecError>& checked, Encode&& encode) {
  using vorn::frame::CodecError;
  if (!read) {
    require(!decoded && decoded.error() == CodecError::decode(read.error()));
  } else if (!checked) {
    require(!decoded && decoded.error() == checked.error());
  } else if (decoded) {
    require(std::ranges::equal(encode(*decoded), input));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn::frame;
  const std::span<const std::uint8_t> input(data, size);
  const auto read = read_dag_value(input);
  const auto checked = check_canonical_dag_cbor(input);
  require_typed_agrees(decode_event_node(input), input, read, checked,
                       [](const EventNode& node) { return encode_event_node(node); });
  require_typed_agrees(decode_unit_wire(input), input, read, checked,
                       [](const RawUnit& unit) { return encode_unit_wire(unit); });
  if (!read) {
    require(!checked && checked.error().kind == CodecError::Kind::Decode);
    require(*std::get_if<DecodeFault>(&checked.error().fault) == read.error());
    return 0;
  }
  // The check decides from the reader's tally; the definition is the writer's
  // output compared with the input. Both must agree, texts included.
  const auto decoded = decode_canonical_dag_cbor(input);
  require(decoded.has_value() == checked.has_value());
  if (!decoded) require(decoded.error() == checked.error());
  const auto rewritten = encode_dag_value(*read);
  if (!rewritten) {
    require(!checked && checked.error() == rewritten.error());
    return 0;
  }
  const bool same = std::ranges::equal(*rewritten, input);
  require(checked.has_value() == same);
  if (!same) require(checked.error().kind == CodecError::Kind::NotCanonical);

  const auto again = decode_canonical_dag_cbor(*rewritten);
  require(again.has_value());
  const auto twice = encode_dag_value(*again);
  require(twice.has_value() && *twice == *rewritten);
  return 0;
}
