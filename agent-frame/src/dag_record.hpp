#pragma once
// Typed reading of records straight from DAG-CBOR bytes, through a
// CborCursor: each reader takes the next value of the cursor and keeps only
// what its record holds. A record is declared as a table of its fields
// (DagStructSpec) with a visitor reading each field's value; keys a node
// envelope does not know are skipped with their values, never built.
//
// The readers match field names and words exactly and fail with the reader's
// message fault, Msg("..."), in the texts the JSON readers use as well:
//   "unknown field `{}`, expected {}", "missing field `{}`",
//   "duplicate field `{}`", "unknown variant `{}`, expected {}",
//   "invalid type: {}, expected {}";
// a number outside the target type fails with CastOverflow, and a link whose
// CID is outside the profile its field requires with the CodecError's text.
//
// A reader stops at its first fault and may leave the cursor inside the value
// it refused; read_typed_canonical then reads the rest of the input, so that a
// fault of the bytes anywhere, and the canonical verdict, come before the
// record's own fault. Whatever a typed reader accepts is then written again by
// the record's own writer and compared with the input, so these readers need
// not refuse what the round trip refuses anyway (links out of order in a set,
// a skipped envelope key).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-frame/src/cbor_cursor.hpp"
#include "agent-frame/src/cid_profile.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/event_records.hpp"
#include "platform/json/error.hpp"

namespace vorn::frame {

// What was found, for "invalid type" messages: "integer `5`", "string \"x\"",
// "map", "sequence", "byte array", "null", ...
std::string describe_cbor_item(const CborItem& item);
DecodeFault cbor_invalid_type(const CborItem& found, std::string_view expected);

std::expected<std::uint64_t, DecodeFault> read_dag_u64(CborCursor& cursor);
std::expected<std::uint32_t, DecodeFault> read_dag_u32(CborCursor& cursor);

// A link checked against `profile`.
std::expected<Cid, DecodeFault> read_dag_link(CborCursor& cursor, CidProfile profile);
// A list of links into a set (repeats merged).
std::expected<CidSet, DecodeFault> read_dag_link_set(CborCursor& cursor, CidProfile profile);
// A list of links in list order (repeats kept).
std::expected<std::vector<Cid>, DecodeFault> read_dag_link_list(CborCursor& cursor, CidProfile profile);

// A variant without data: its word as text. Returns the word's index.
std::expected<std::size_t, DecodeFault> read_dag_word(CborCursor& cursor, std::span<const std::string_view> words,
                                                      std::string_view enum_name);

// A variant in either form: the word as text, or a map of one entry from the
// word to the variant's content, which is then the cursor's next value.
struct DagVariant {
  std::size_t index;
  bool has_content;  // false for the word form
};
std::expected<DagVariant, DecodeFault> read_dag_variant(CborCursor& cursor, std::span<const std::string_view> words,
                                                        std::string_view enum_name);

struct DagStructSpec {
  std::string_view name;                     // "EventBody": "struct EventBody" in type errors
  std::span<const std::string_view> fields;  // in declaration order, at most 64
  bool skip_unknown = false;                 // node envelopes skip other keys; records refuse them
  std::string_view kind = "struct";          // "struct variant" for a variant's content
};

namespace detail {
// Reads the record's map head: its number of entries.
std::expected<std::uint64_t, DecodeFault> dag_struct_entries(CborCursor& cursor, const DagStructSpec& spec);
DecodeFault dag_unknown_field(std::string_view key, const DagStructSpec& spec);
}  // namespace detail

// Reads a record map: `visit(index, cursor)` is called for each known field in
// the order of the map and must read the field's value from the cursor; every
// field is required (the first absent one in declaration order fails with
// "missing field `{}`").
template <class Visit>
std::expected<void, DecodeFault> read_dag_struct(CborCursor& cursor, const DagStructSpec& spec, Visit&& visit) {
  const auto entries = detail::dag_struct_entries(cursor, spec);
  if (!entries) return std::unexpected(entries.error());
  std::uint64_t seen = 0;
  for (std::uint64_t entry = 0; entry < *entries; ++entry) {
    const auto key = cursor.key();
    if (!key) return std::unexpected(key.error());
    std::size_t index = 0;
    while (index < spec.fields.size() && spec.fields[index] != *key) ++index;
    if (index == spec.fields.size()) {
      if (!spec.skip_unknown) return std::unexpected(detail::dag_unknown_field(*key, spec));
      if (auto skipped = cursor.skip(); !skipped) return skipped;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return std::unexpected(DecodeFault::msg(json::message::duplicate_field(*key)));
    seen |= bit;
    if (auto status = visit(index, cursor); !status) return status;
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!(seen & (std::uint64_t{1} << i))) {
      return std::unexpected(DecodeFault::msg(json::message::missing_field(spec.fields[i])));
    }
  }
  return {};
}

}  // namespace vorn::frame
