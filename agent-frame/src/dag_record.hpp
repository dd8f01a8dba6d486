#pragma once
// Typed reading of records out of a DagValue that the strict reader produced
// from canonical bytes. The readers match field names and words exactly and
// fail with the reader's message fault, Msg("..."), in the texts the JSON
// readers use as well:
//   "unknown field `{}`, expected {}", "missing field `{}`",
//   "duplicate field `{}`", "unknown variant `{}`, expected {}",
//   "invalid type: {}, expected {}";
// a number outside the target type fails with CastOverflow, and a link whose
// CID is outside the profile its field requires with the CodecError's text.
//
// Whatever a typed reader accepts is then written again by the record's own
// writer and compared with the input (read_typed_canonical), so these readers
// need not refuse what the round trip refuses anyway (links out of order in a
// set, a skipped envelope key).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-frame/src/cid_profile.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/dag_value.hpp"
#include "agent-frame/src/event_records.hpp"
#include "platform/json/error.hpp"

namespace vorn::frame {

// What was found, for "invalid type" messages: "integer `5`", "string \"x\"",
// "map", "sequence", "byte array", "null", ...
std::string describe_dag_value(const DagValue& value);
DecodeFault dag_invalid_type(const DagValue& found, std::string_view expected);

std::expected<std::uint64_t, DecodeFault> read_dag_u64(const DagValue& value);
std::expected<std::uint32_t, DecodeFault> read_dag_u32(const DagValue& value);

// A link checked against `profile`.
std::expected<Cid, DecodeFault> read_dag_link(const DagValue& value, CidProfile profile);
// A list of links into a set (repeats merged).
std::expected<CidSet, DecodeFault> read_dag_link_set(const DagValue& value, CidProfile profile);
// A list of links in list order (repeats kept).
std::expected<std::vector<Cid>, DecodeFault> read_dag_link_list(const DagValue& value, CidProfile profile);

// A variant without data: its word as text. Returns the word's index.
std::expected<std::size_t, DecodeFault> read_dag_word(const DagValue& value, std::span<const std::string_view> words,
                                                      std::string_view enum_name);

// A variant in either form: the word as text (content null), or a map of one
// entry from the word to the variant's content.
struct DagVariant {
  std::size_t index;
  const DagValue* content;  // nullptr for the word form
};
std::expected<DagVariant, DecodeFault> read_dag_variant(const DagValue& value, std::span<const std::string_view> words,
                                                        std::string_view enum_name);

struct DagStructSpec {
  std::string_view name;                     // "EventBody": "struct EventBody" in type errors
  std::span<const std::string_view> fields;  // in declaration order, at most 64
  bool skip_unknown = false;                 // node envelopes skip other keys; records refuse them
  std::string_view kind = "struct";          // "struct variant" for a variant's content
};

namespace detail {
std::expected<const DagMap*, DecodeFault> dag_struct_map(const DagValue& value, const DagStructSpec& spec);
DecodeFault dag_unknown_field(std::string_view key, const DagStructSpec& spec);
}  // namespace detail

// Reads a record map: `visit(index, value)` is called for each known field in
// the order of the map; every field is required (the first absent one in
// declaration order fails with "missing field `{}`").
template <class Visit>
std::expected<void, DecodeFault> read_dag_struct(const DagValue& value, const DagStructSpec& spec, Visit&& visit) {
  auto map = detail::dag_struct_map(value, spec);
  if (!map) return std::unexpected(std::move(map.error()));
  std::uint64_t seen = 0;
  for (const DagEntry& entry : **map) {
    std::size_t index = 0;
    while (index < spec.fields.size() && spec.fields[index] != entry.key) ++index;
    if (index == spec.fields.size()) {
      if (spec.skip_unknown) continue;
      return std::unexpected(detail::dag_unknown_field(entry.key, spec));
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return std::unexpected(DecodeFault::msg(json::message::duplicate_field(entry.key)));
    seen |= bit;
    if (auto status = visit(index, entry.value); !status) return status;
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!(seen & (std::uint64_t{1} << i))) {
      return std::unexpected(DecodeFault::msg(json::message::missing_field(spec.fields[i])));
    }
  }
  return {};
}

}  // namespace vorn::frame
