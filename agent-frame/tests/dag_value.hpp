#pragma once
// The generic DAG-CBOR value, its reader and its writer: the plain
// read-and-write-again definition of canonical bytes that the tests, the fuzz
// targets and the benchmarks hold the library's quicker paths to (the
// cursor's canonical tally, the typed records' readers and writers). Nothing
// the module ships reads or writes a generic value.
//
// The reader is the strict cursor's (cbor_cursor.hpp), with its faults; what
// it reserves for a list or map never exceeds 1 MiB however large the
// declared count. The writer follows the canonical writer's rules and faults
// (cbor_writer.hpp), putting map entries in DAG-CBOR key order whatever their
// order in the value.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/cbor_cursor.hpp"
#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/dag_int.hpp"

namespace vorn::frame {

struct DagValue;
using DagBytes = std::vector<std::uint8_t>;
using DagList = std::vector<DagValue>;
struct DagEntry;
// Entries of a map. Keys are distinct; the writer puts them in DAG-CBOR key
// order whatever their order here, and the reader keeps the order it read.
using DagMap = std::vector<DagEntry>;

struct DagValue {
  // Text is valid UTF-8.
  using Variant = std::variant<std::nullptr_t, bool, DagInt, double, std::string, DagBytes, DagList, DagMap, Cid>;
  Variant value;

  // Defined below DagEntry: constructing the variant needs every alternative complete.
  DagValue();
  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  DagValue(T&& v);  // NOLINT: implicit by design, like the variant

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  template <class T>
  T* get_if() { return std::get_if<T>(&value); }

  // Floats compare by their bits, so a value equals itself even when it is
  // NaN and the two zeros stay apart, as they do in the encoded bytes.
  friend bool operator==(const DagValue&, const DagValue&);
};

struct DagEntry {
  std::string key;
  DagValue value;
  friend bool operator==(const DagEntry&, const DagEntry&) = default;
};

inline DagValue::DagValue() : value(nullptr) {}

template <class T>
  requires std::is_constructible_v<DagValue::Variant, T&&>
DagValue::DagValue(T&& v) : value(std::forward<T>(v)) {}

// Reads exactly one value: bytes after it fail with TrailingData. When `tally`
// is given it receives the canonical tally of the value.
std::expected<DagValue, DecodeFault> read_dag_value(std::span<const std::uint8_t> input, CanonicalTally* tally = nullptr);
// Reads the next value of `cursor`.
std::expected<DagValue, DecodeFault> read_dag_value(CborCursor& cursor);

// The canonical check by the generic reader, keeping the value it read.
std::expected<DagValue, CodecError> decode_canonical_dag_cbor(std::span<const std::uint8_t> bytes);

// Writes the value's canonical bytes. On failure nothing is left appended to `out`.
std::expected<void, EncodeFault> write_dag_value(std::vector<std::uint8_t>& out, const DagValue& value);
// The canonical bytes of a value, or the writer's fault as a CodecError.
std::expected<std::vector<std::uint8_t>, CodecError> encode_dag_value(const DagValue& value);

// The typed round trip of a record read from the generic value (canonical.hpp
// has the one that reads straight from the bytes):
//   read:  const DagValue& -> std::expected<T, DecodeFault>
//   write: const T&        -> std::expected<Bytes, EncodeFault>
template <class Read, class Write>
  requires std::is_invocable_v<Read, const DagValue&>
auto read_typed_canonical(std::span<const std::uint8_t> bytes, Read&& read, Write&& write)
    -> std::expected<detail::TypedRecord<Read, const DagValue&>, CodecError> {
  auto value = decode_canonical_dag_cbor(bytes);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = std::forward<Read>(read)(std::as_const(*value));
  if (!record) return std::unexpected(CodecError::decode(std::move(record.error())));
  return detail::typed_round_trip(bytes, std::move(*record), std::forward<Write>(write));
}

}  // namespace vorn::frame
