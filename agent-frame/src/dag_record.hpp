#pragma once
// Records in canonical DAG-CBOR, declared once. A record is a list of its
// fields in declaration order, each naming its member, its codec
// (dag_codecs.hpp; scalars take theirs by default) and its key:
//
//   struct Span { std::uint64_t start = 0; std::uint64_t end = 0; };
//   constexpr auto span_fields = dag::fields(
//       dag::field<&Span::start>("start"),
//       dag::field<&Span::end>("end"));
//   constexpr auto span_record = dag::record<span_fields>("Span");
//
// From that one declaration derive
//   - the canonical writer: a map holding every field that is not left out,
//     its entries in DAG-CBOR key order (shorter keys first, then bytewise);
//     that order is worked out and checked (keys distinct, at most 64 fields)
//     when compiling, so nothing is sorted at run time;
//   - the typed reader, straight from the bytes through the pull cursor;
//   - the JSON form on the JSON record tables (platform/json/record.hpp),
//     `dag::json_form<span_record>`: fields in declaration order, as an object
//     or an array. It exists when every field's codec has a JSON form, and is
//     only compiled for the records whose JSON form is used.
// The record's table holds function pointers, one reader and one writer per
// field: the reader goes through them, the writer (whose record is known when
// compiling) calls them directly. A record costs less to compile than the same
// shape on the JSON record tables.
//
// Presence, per field (FieldOptions, shared with the JSON form):
//   required (the default)   always written; reading fails when the key is missing
//   dag::nullable            an optional member, always written, null when absent;
//                            a missing key or null reads as absent
//   dag::omitted_when_absent an optional member whose key is left out when absent;
//                            a missing key or null reads as absent
//   {.required = false}      a missing key keeps the value the record is built with
// What the reader accepts but the writer would write otherwise (a nullable key
// left out, an omitted key written as null, a set out of order, a skipped
// key) is refused by the typed round trip of canonical.hpp.
//
// The reader takes the next value of the cursor, which must be a map; its
// own failures, each a DecodeFault Msg("..."), are
//   "invalid type: {found}, expected struct {name}" for a value that is not a map
//       ("struct variant {name}" for the content of a union's variant), or
//       Mismatch { expect_major: 5, byte: {} } on a cursor whose type faults
//       are by_major (decode_record sets the style the record declares);
//   "unknown field `{}`, expected {}" for a key outside the table, the
//       expectation listing the keys in declaration order ("`a`", "`a` or `b`",
//       "one of `a`, `b`, `c`"); records declared UnknownKeys::skip (node
//       envelopes) skip such a key with its value instead, and the typed round
//       trip then refuses the bytes;
//   "duplicate field `{}`" for a key met twice (a typed read of outside bytes
//       reports the cursor's "Duplicate map key" instead: the bytes' faults
//       come first);
//   "missing field `{}`" after the map, naming the first absent required
//       field in declaration order;
// and the failures of the fields' codecs and of the cursor.
//
// Writing cannot fail: every value a codec takes can be written.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/cbor_cursor.hpp"
#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/dag_codecs.hpp"
#include "platform/json/record.hpp"
#include "platform/meta/member_traits.hpp"

namespace vorn::frame::dag {

using json::FieldOptions;
using json::Omit;

inline constexpr FieldOptions nullable{.required = false};
inline constexpr FieldOptions omitted_when_absent{.required = false, .omit = Omit::when_absent};

enum class UnknownKeys : std::uint8_t { refuse, skip };

struct RecordOptions {
  UnknownKeys unknown_keys = UnknownKeys::refuse;
  std::string_view kind = "struct";  // "struct variant" for the content of a union's variant
  // How a typed read starting from this record reports a value of the wrong
  // type, for this record and everything in it (cbor_cursor.hpp).
  TypeFaults type_faults = TypeFaults::described;
};

namespace detail {
template <class M>
using member_record = typename meta::MemberTraits<M>::record;
template <class M>
using member_value = typename meta::MemberTraits<M>::value;
}  // namespace detail

// ---------------------------------------------------------------- declaring

// One field as declared: its member and codec are in the type.
template <auto Member, class C>
struct FieldDecl {
  using record_type = detail::member_record<decltype(Member)>;
  using codec = C;
  static constexpr auto member = Member;
  std::string_view key;
  FieldOptions options;
};

template <auto Member, class C = typename DefaultCodec<detail::member_value<decltype(Member)>>::type>
consteval FieldDecl<Member, C> field(std::string_view key, FieldOptions options = {}) {
  static_assert(std::is_same_v<typename C::value_type, detail::member_value<decltype(Member)>>,
                "the codec reads and writes the member's type");
  return {key, options};
}

// A record's fields as declared, in declaration order.
template <class R, class... Decls>
struct FieldList {
  using record_type = R;
  std::array<std::string_view, sizeof...(Decls)> keys;
  std::array<FieldOptions, sizeof...(Decls)> options;
};

template <class First, class... Rest>
consteval auto fields(First first, Rest... rest) {
  using R = typename First::record_type;
  static_assert((std::is_same_v<typename Rest::record_type, R> && ...), "the fields are members of one record");
  return FieldList<R, First, Rest...>{{first.key, rest.key...}, {first.options, rest.options...}};
}

// ---------------------------------------------------------------- the tables

// How one field is read, written and left out.
template <class R>
struct Field {
  std::expected<void, DecodeFault> (*read)(CborCursor&, R&) = nullptr;
  void (*write)(CborWriter&, const R&) = nullptr;
  bool (*omitted)(const R&) = nullptr;  // true: the key is left out; nullptr: never
};

template <class R>
struct RecordSpec {
  using record_type = R;
  std::string_view name;                                        // "Span": "struct Span" in type errors
  std::span<const Field<R>> fields;                             // declaration order
  std::span<const std::string_view> keys;                       // declaration order
  std::span<const std::uint8_t> write_order;                    // positions in `fields`, in DAG-CBOR key order
  std::span<const std::span<const std::uint8_t>> encoded_keys;  // each key as a CBOR text, declaration order
  std::uint64_t required = 0;                                   // one bit per required field
  bool omits = false;                                           // a field can be left out
  RecordOptions options;
};

namespace detail {
template <class R, class... Decls>
consteval bool has_json_form(const FieldList<R, Decls...>&) {
  return (has_json<typename Decls::codec> && ...);
}
template <class R, class... Decls>
consteval bool fields_note_rewrites(const FieldList<R, Decls...>&) {
  return (notes_rewrites_v<typename Decls::codec> && ...);
}
}  // namespace detail

// The record declared by `List`; it knows its declaration, from which the
// JSON form is made when it is asked for.
template <const auto& List>
struct Record : RecordSpec<typename std::remove_cvref_t<decltype(List)>::record_type> {
  static constexpr bool has_json = detail::has_json_form(List);  // every field's codec has a JSON form
  // The reader notes every value its writer would write otherwise (a skipped
  // key and a field's presence it notes itself): every field's codec does.
  static constexpr bool notes_rewrites = detail::fields_note_rewrites(List);
};

namespace detail {

template <auto Member, class C>
std::expected<void, DecodeFault> read_member(CborCursor& cursor, member_record<decltype(Member)>& record) {
  return read_value_into<C>(cursor, record.*Member);
}

template <auto Member, class C>
void write_member(CborWriter& writer, const member_record<decltype(Member)>& record) {
  C::write(writer, record.*Member);
}

// The JSON record tables' omission rules, so that both forms leave out the
// same fields.
template <auto Member>
consteval auto omission(Omit omit) -> bool (*)(const member_record<decltype(Member)>&) {
  if (omit == Omit::when_absent) return &json::detail::member_absent<Member>;
  if (omit == Omit::when_default) return &json::detail::member_is_default<Member>;
  return nullptr;
}

template <class R, class... Decls, std::size_t... I>
consteval std::array<Field<R>, sizeof...(Decls)> fields_of(const FieldList<R, Decls...>& list,
                                                           std::index_sequence<I...>) {
  return {Field<R>{&read_member<Decls::member, typename Decls::codec>,
                   &write_member<Decls::member, typename Decls::codec>,
                   omission<Decls::member>(list.options[I].omit)}...};
}

template <class R, class... Decls, std::size_t... I>
consteval std::array<json::Field<R>, sizeof...(Decls)> json_fields_of(const FieldList<R, Decls...>& list,
                                                                      std::index_sequence<I...>) {
  return {json::field<Decls::member, typename Decls::codec::json_codec>(list.keys[I], list.options[I])...};
}

// The fields' positions in DAG-CBOR key order. Two fields with one key make
// this fail to compile: a map holds each key once.
template <std::size_t N>
consteval std::array<std::uint8_t, N> write_order_of(const std::array<std::string_view, N>& keys) {
  static_assert(N <= 64, "a record holds at most 64 fields");
  std::array<std::uint8_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) { return dag_key_less(keys[a], keys[b]); });
  for (std::size_t i = 1; i < N; ++i) {
    if (!dag_key_less(keys[order[i - 1]], keys[order[i]])) throw "two fields of a record share a key";
  }
  return order;
}

// The keys as CBOR texts, one after the other, and each key's stretch.
consteval std::size_t encoded_size(std::string_view key) {
  const std::size_t n = key.size();
  return (n < 24 ? 1 : n <= 0xFF ? 2 : n <= 0xFFFF ? 3 : 5) + n;
}
template <std::size_t N>
consteval std::size_t encoded_keys_size(const std::array<std::string_view, N>& keys) {
  std::size_t size = 0;
  for (const std::string_view key : keys) size += encoded_size(key);
  return size;
}
template <std::size_t Size, std::size_t N>
consteval std::array<std::uint8_t, Size> encode_keys(const std::array<std::string_view, N>& keys) {
  std::array<std::uint8_t, Size> out{};
  std::size_t at = 0;
  for (const std::string_view key : keys) {
    const std::size_t n = key.size();
    const std::size_t head = encoded_size(key) - n;
    out[at] = static_cast<std::uint8_t>(0x60 | (head == 1 ? n : head == 2 ? 24 : head == 3 ? 25 : 26));
    for (std::size_t i = 1; i < head; ++i) out[at + i] = static_cast<std::uint8_t>(n >> (8 * (head - 1 - i)));
    at += head;
    for (const char c : key) out[at++] = static_cast<std::uint8_t>(c);
  }
  return out;
}
template <std::size_t N, std::size_t Size>
consteval std::array<std::span<const std::uint8_t>, N> split_keys(const std::array<std::string_view, N>& keys,
                                                                  const std::array<std::uint8_t, Size>& bytes) {
  std::array<std::span<const std::uint8_t>, N> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = std::span<const std::uint8_t>(bytes.data() + at, encoded_size(keys[i]));
    at += encoded_size(keys[i]);
  }
  return out;
}

template <const auto& List>
inline constexpr auto fields_v = fields_of(List, std::make_index_sequence<List.keys.size()>());
template <const auto& List>
inline constexpr auto write_order_v = write_order_of(List.keys);
template <const auto& List>
inline constexpr auto key_bytes_v = encode_keys<encoded_keys_size(List.keys)>(List.keys);
template <const auto& List>
inline constexpr auto encoded_keys_v = split_keys(List.keys, key_bytes_v<List>);
template <const auto& List>
inline constexpr auto json_fields_v = json_fields_of(List, std::make_index_sequence<List.keys.size()>());

// The non-template steps of reading a record.
std::expected<std::uint64_t, DecodeFault> read_record_head(CborCursor& cursor, std::string_view kind,
                                                           std::string_view name);
DecodeFault unknown_key(std::string_view key, std::span<const std::string_view> keys);
DecodeFault duplicate_key(std::string_view key);
DecodeFault missing_key(std::uint64_t required, std::uint64_t seen, std::span<const std::string_view> keys);

inline constexpr std::size_t kNoField = 64;

// The field a key names. In canonical bytes the keys come in write order, so
// the field expected next is tried first; `position` follows the keys met.
inline std::size_t match_key(std::string_view key, std::span<const std::string_view> keys,
                             std::span<const std::uint8_t> write_order, std::size_t& position) {
  if (position < write_order.size() && keys[write_order[position]] == key) return write_order[position++];
  for (std::size_t j = 0; j < write_order.size(); ++j) {
    if (keys[write_order[j]] == key) {
      position = j + 1;
      return write_order[j];
    }
  }
  return kNoField;
}

template <const auto& List>
consteval json::RecordSpec<typename std::remove_cvref_t<decltype(List)>::record_type> json_form_of(
    const Record<List>& spec) {
  if (!Record<List>::has_json) throw "a field of the record has no JSON form";
  return {.name = spec.name,
          .fields = json_fields_v<List>,
          .unknown_fields = spec.options.unknown_keys == UnknownKeys::skip ? json::UnknownFields::skip
                                                                           : json::UnknownFields::refuse,
          .kind = spec.options.kind};
}

}  // namespace detail

// The record declared by `List`.
template <const auto& List>
consteval Record<List> record(std::string_view name, RecordOptions options = {}) {
  Record<List> spec{};
  spec.name = name;
  spec.fields = detail::fields_v<List>;
  spec.keys = List.keys;
  spec.write_order = detail::write_order_v<List>;
  spec.encoded_keys = detail::encoded_keys_v<List>;
  spec.options = options;
  for (std::size_t i = 0; i < List.keys.size(); ++i) {
    if (List.options[i].required) spec.required |= std::uint64_t{1} << i;
    if (List.options[i].omit != Omit::never) spec.omits = true;
  }
  return spec;
}

// The JSON form of a record (platform/json/record.hpp); does not compile for
// a record that has none.
template <const auto& Spec>
inline constexpr auto json_form = detail::json_form_of(Spec);

// Reads the record's fields into `record`, which holds the values of the
// fields that are not required.
template <class R>
std::expected<void, DecodeFault> read_record_into(CborCursor& cursor, const RecordSpec<R>& spec, R& record) {
  const auto entries = detail::read_record_head(cursor, spec.options.kind, spec.name);
  if (!entries) return std::unexpected(entries.error());
  std::uint64_t seen = 0;
  std::size_t position = 0;
  for (std::uint64_t entry = 0; entry < *entries; ++entry) {
    const auto key = cursor.key();
    if (!key) return std::unexpected(key.error());
    const std::size_t index = detail::match_key(*key, spec.keys, spec.write_order, position);
    if (index == detail::kNoField) {
      if (spec.options.unknown_keys == UnknownKeys::refuse) return std::unexpected(detail::unknown_key(*key, spec.keys));
      if (auto skipped = cursor.skip(); !skipped) return skipped;
      cursor.note_rewrite();
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return std::unexpected(detail::duplicate_key(*key));
    seen |= bit;
    if (auto status = spec.fields[index].read(cursor, record); !status) return status;
  }
  if ((seen & spec.required) != spec.required) return std::unexpected(detail::missing_key(spec.required, seen, spec.keys));
  // The writer writes every field its omission rule keeps: a missing key it
  // would write (nullable, defaulted), or a key it would leave out, is
  // written otherwise than read.
  const std::uint64_t all = spec.fields.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << spec.fields.size()) - 1;
  if (spec.omits || seen != all) {
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].omitted == nullptr || !spec.fields[i].omitted(record)) written |= std::uint64_t{1} << i;
    }
    if (written != seen) cursor.note_rewrite();
  }
  return {};
}

template <class R>
std::expected<R, DecodeFault> read_record(CborCursor& cursor, const RecordSpec<R>& spec) {
  R record{};
  if (auto status = read_record_into(cursor, spec, record); !status) return std::unexpected(std::move(status.error()));
  return record;
}

namespace detail {
template <const auto& Spec, class R, std::size_t... J>
void write_fields(CborWriter& writer, const R& record, std::uint64_t left_out, std::index_sequence<J...>) {
  (((left_out & (std::uint64_t{1} << Spec.write_order[J])) == 0
        ? (writer.encoded(Spec.encoded_keys[Spec.write_order[J]]), Spec.fields[Spec.write_order[J]].write(writer, record))
        : void()),
   ...);
}
}  // namespace detail

// Writes the record. Its table is known when compiling, so the fields'
// writers are called directly, in key order, where they can be inlined.
template <const auto& Spec>
void write_record(CborWriter& writer, const typename std::remove_cvref_t<decltype(Spec)>::record_type& record) {
  std::uint64_t left_out = 0;
  std::size_t count = Spec.fields.size();
  if constexpr (Spec.omits) {
    for (std::size_t i = 0; i < Spec.fields.size(); ++i) {
      if (Spec.fields[i].omitted != nullptr && Spec.fields[i].omitted(record)) {
        left_out |= std::uint64_t{1} << i;
        --count;
      }
    }
  }
  writer.map_head(count);
  detail::write_fields<Spec>(writer, record, left_out, std::make_index_sequence<Spec.fields.size()>());
}

// The record's canonical bytes.
template <const auto& Spec>
std::vector<std::uint8_t> encode_record(const typename std::remove_cvref_t<decltype(Spec)>::record_type& record,
                                        std::size_t reserve = 128) {
  std::vector<std::uint8_t> out;
  out.reserve(reserve);
  CborWriter writer(out);
  write_record<Spec>(writer, record);
  return out;
}

// A buffer of this thread for bytes written only to be hashed or compared
// right away, emptied; it keeps its room from one record to the next, so
// those bytes cost no allocation. Whatever is done with the bytes must be
// done before the next call.
std::vector<std::uint8_t>& scratch_bytes();

// The record's CID: the dag-cbor profile CID of its canonical bytes.
template <const auto& Spec>
Cid record_cid(const typename std::remove_cvref_t<decltype(Spec)>::record_type& record) {
  std::vector<std::uint8_t>& bytes = scratch_bytes();
  CborWriter writer(bytes);
  write_record<Spec>(writer, record);
  return profile_cid(kDagCborCodec, bytes);
}

// A record from outside bytes: the canonical check, the typed read and the
// typed round trip (canonical.hpp).
template <const auto& Spec>
auto decode_record(std::span<const std::uint8_t> bytes)
    -> std::expected<typename std::remove_cvref_t<decltype(Spec)>::record_type, CodecError> {
  using R = typename std::remove_cvref_t<decltype(Spec)>::record_type;
  return read_typed_canonical<std::remove_cvref_t<decltype(Spec)>::notes_rewrites>(
      bytes,
      [](CborCursor& cursor) {
        cursor.set_type_faults(Spec.options.type_faults);
        return read_record(cursor, Spec);
      },
      [](const R& record) {
        // Written only to be compared with the input.
        std::vector<std::uint8_t>& written = scratch_bytes();
        CborWriter writer(written);
        write_record<Spec>(writer, record);
        return std::expected<std::span<const std::uint8_t>, EncodeFault>(written);
      });
}

// The JSON side of a nested record.
template <const auto& Spec>
struct RecordJson {
  using value_type = typename std::remove_cvref_t<decltype(Spec)>::record_type;
  static std::expected<value_type, json::Error> read(json::Reader& r) { return json::read_record(r, json_form<Spec>); }
  static void write(json::Writer& w, const value_type& v) { json::write_record(w, v, json_form<Spec>); }
};

// The codec of a record nested in another.
template <const auto& Spec>
struct RecordCodec : detail::JsonCodecWhen<std::remove_cvref_t<decltype(Spec)>::has_json, RecordJson<Spec>> {
  using value_type = typename std::remove_cvref_t<decltype(Spec)>::record_type;
  static constexpr bool notes_rewrites = std::remove_cvref_t<decltype(Spec)>::notes_rewrites;
  static std::expected<value_type, DecodeFault> read(CborCursor& c) { return read_record(c, Spec); }
  static std::expected<void, DecodeFault> read_into(CborCursor& c, value_type& v) {
    return read_record_into(c, Spec, v);
  }
  static void write(CborWriter& w, const value_type& v) { write_record<Spec>(w, v); }
};

}  // namespace vorn::frame::dag
