#pragma once
// The canonical check and the typed round trip. Bytes are canonical DAG-CBOR
// when the strict reader reads exactly one value from them and the writer
// writes that value back to the same bytes; whatever the reader tolerates but
// the writer never produces (non-minimal heads, unsorted keys, 4-byte floats,
// extra bytes inside a link) is refused. The reader's canonical tally decides
// this without writing the value again (see cbor_cursor.hpp).

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent-frame/src/cbor_cursor.hpp"
#include "agent-frame/src/cbor_reader.hpp"
#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/codec_error.hpp"

namespace vorn::frame {

std::expected<void, CodecError> check_canonical_dag_cbor(std::span<const std::uint8_t> bytes);

// The check's outcome for a value the reader accepted: the writer's refusal
// of a non-finite float (with the text its outermost container gives it), else
// NotCanonical when the writer would write anything differently.
std::expected<void, CodecError> canonical_verdict(const CanonicalTally& tally);

namespace detail {
template <class Read, class Input>
using TypedRecord = typename std::invoke_result_t<Read, Input>::value_type;

// The typed round trip: the record's own writer must give back `bytes`.
template <class T, class Write>
std::expected<T, CodecError> typed_round_trip(std::span<const std::uint8_t> bytes, T&& record, Write&& write) {
  auto rewritten = std::forward<Write>(write)(std::as_const(record));
  if (!rewritten) return std::unexpected(CodecError::encode(std::move(rewritten.error())));
  if (!std::ranges::equal(*rewritten, bytes)) return std::unexpected(CodecError::typed_round_trip());
  return std::move(record);
}
}  // namespace detail

// Reads a record from canonical bytes and requires that the record's own
// writer gives back exactly those bytes, so that one record never has two
// byte forms: an unknown key the reader skipped, a field the writer would leave
// out or a set out of order all fail as TypedRoundTrip.
//   read:  CborCursor& -> std::expected<T, DecodeFault>
//   write: const T&    -> std::expected<Bytes, EncodeFault>, where Bytes is a
//                          range of bytes (a vector, or a span into a buffer
//                          that stays as it is until the comparison is done)
// A fault of the bytes anywhere in the input comes first, then the canonical
// verdict, then the reader's own fault, then the round trip.
// With ReaderNotesRewrites, the cursor reader notes every value its writer
// would write otherwise (CborCursor::note_rewrite); when it noted none, the
// bytes are canonical and writing the record again is known to give them
// back, so the writer runs only for records that noted something.
template <bool ReaderNotesRewrites = false, class Read, class Write>
  requires std::is_invocable_v<Read, CborCursor&>
auto read_typed_canonical(std::span<const std::uint8_t> bytes, Read&& read, Write&& write)
    -> std::expected<detail::TypedRecord<Read, CborCursor&>, CodecError> {
  CborCursor cursor(bytes);
  auto record = std::forward<Read>(read)(cursor);
  // A reader stops at its first fault, perhaps inside a value it refused: the
  // rest of the input is read before that fault may count.
  if (auto rest = cursor.finish(); !rest) return std::unexpected(CodecError::decode(std::move(rest.error())));
  if (auto verdict = canonical_verdict(cursor.tally()); !verdict) return std::unexpected(std::move(verdict.error()));
  if (!record) return std::unexpected(CodecError::decode(std::move(record.error())));
  if constexpr (ReaderNotesRewrites) {
    if (!cursor.rewrite_noted()) return std::move(*record);
  }
  return detail::typed_round_trip(bytes, std::move(*record), std::forward<Write>(write));
}

}  // namespace vorn::frame
