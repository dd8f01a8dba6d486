#pragma once
// Records in canonical DAG-CBOR, declared once. A record is a table of its
// fields in declaration order, each naming its member, its codec
// (dag_codecs.hpp) and its key:
//
//   struct Span { std::uint64_t start = 0; std::uint64_t end = 0; };
//   constexpr dag::Field<Span> span_fields[] = {
//       dag::field<&Span::start>("start"),
//       dag::field<&Span::end>("end"),
//   };
//   constexpr auto span_record = dag::record<span_fields>("Span");
//
// From that one declaration derive
//   - the canonical writer: a map holding every field that is not left out,
//     its entries in DAG-CBOR key order (shorter keys first, then bytewise);
//     that order is worked out and checked (keys distinct, at most 64 fields)
//     when compiling, so nothing is sorted at run time;
//   - the typed reader, straight from the bytes through the pull cursor;
//   - the JSON form on the JSON record tables (platform/json/record.hpp):
//     fields in declaration order, as an object or an array; it exists when
//     every field's codec has a JSON form (`dag::json_form<span_record>`).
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
//       ("struct variant {name}" for the content of a union's variant);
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
// Unions (externally tagged enumerations, such as EventKind) are declared as
// a table of variants over a type with a tag member whose values are the
// variants' positions. A variant without content is written as its word; a
// variant with content as a map of one entry from the word to the content: a
// record over the union's own type ("struct variant") or one member written
// by its codec ("newtype variant"). The reader also takes a variant without
// content as a map from its word to null. Its failures:
//   "unknown variant `{}`, expected {}" for a word outside the table;
//   "invalid type: unit variant, expected struct variant" (or "newtype
//       variant") for a variant with content given as a bare word;
//   "invalid type: {found}, expected unit variant" for a variant without
//       content given as a map whose value is not null;
//   "invalid type: {found}, expected enum {name}" for anything but a text or a
//       map of one entry.
//
// Writing cannot fail: every value a codec takes can be written.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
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

// ---------------------------------------------------------------- records

template <class R>
struct Field {
  using record_type = R;
  std::string_view key;
  bool required = true;
  std::expected<void, DecodeFault> (*read)(CborCursor&, R&) = nullptr;
  void (*write)(CborWriter&, const R&) = nullptr;
  bool (*omitted)(const R&) = nullptr;             // true: the key is left out; nullptr: never
  vorn::json::Field<R> json;                       // read and write are nullptr without a JSON form
};

struct RecordOptions {
  UnknownKeys unknown_keys = UnknownKeys::refuse;
  std::string_view kind = "struct";  // "struct variant" for the content of a union's variant
};

template <class R>
struct RecordSpec {
  using record_type = R;
  std::string_view name;                       // "Span": "struct Span" in type errors
  std::span<const Field<R>> fields;            // declaration order
  std::span<const std::string_view> keys;      // the fields' keys, declaration order
  std::span<const std::uint8_t> write_order;   // positions in `fields`, in DAG-CBOR key order
  std::span<const std::span<const std::uint8_t>> encoded_keys;  // each key as a CBOR text, declaration order
  bool omits = false;                          // a field can be left out
  std::uint64_t required = 0;                  // one bit per required field
  RecordOptions options;
  bool has_json = false;    // every field's codec has a JSON form
  vorn::json::RecordSpec<R> json;  // the JSON form; meaningful when has_json
};

namespace detail {

template <class M>
using member_record = typename meta::MemberTraits<M>::record;
template <class M>
using member_value = typename meta::MemberTraits<M>::value;

template <auto Member, class C>
std::expected<void, DecodeFault> read_member(CborCursor& cursor, member_record<decltype(Member)>& record) {
  return read_value_into<C>(cursor, record.*Member);
}

template <auto Member, class C>
void write_member(CborWriter& writer, const member_record<decltype(Member)>& record) {
  C::write(writer, record.*Member);
}

template <class R, std::size_t N>
consteval std::array<std::string_view, N> keys_of(const Field<R> (&fields)[N]) {
  std::array<std::string_view, N> keys{};
  for (std::size_t i = 0; i < N; ++i) keys[i] = fields[i].key;
  return keys;
}

// The fields' positions in DAG-CBOR key order. Two fields with one key make
// this fail to compile: a map holds each key once.
template <class R, std::size_t N>
consteval std::array<std::uint8_t, N> write_order_of(const Field<R> (&fields)[N]) {
  static_assert(N <= 64, "a record holds at most 64 fields");
  std::array<std::uint8_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(),
            [&](std::uint8_t a, std::uint8_t b) { return dag_key_less(fields[a].key, fields[b].key); });
  for (std::size_t i = 1; i < N; ++i) {
    if (!dag_key_less(fields[order[i - 1]].key, fields[order[i]].key)) throw "two fields of a record share a key";
  }
  return order;
}

// The keys written as CBOR texts, one after the other.
consteval std::size_t text_head_size(std::size_t length) {
  return length < 24 ? 1 : length <= 0xFF ? 2 : length <= 0xFFFF ? 3 : 5;
}
template <class R, std::size_t N>
consteval std::size_t encoded_keys_size(const Field<R> (&fields)[N]) {
  std::size_t size = 0;
  for (const Field<R>& f : fields) size += text_head_size(f.key.size()) + f.key.size();
  return size;
}
template <std::size_t Size, class R, std::size_t N>
consteval std::array<std::uint8_t, Size> encode_keys(const Field<R> (&fields)[N]) {
  std::array<std::uint8_t, Size> out{};
  std::size_t at = 0;
  for (const Field<R>& f : fields) {
    const std::size_t length = f.key.size();
    const std::size_t head = text_head_size(length);
    out[at] = static_cast<std::uint8_t>(0x60 | (head == 1 ? length : head == 2 ? 24 : head == 3 ? 25 : 26));
    for (std::size_t i = 1; i < head; ++i) out[at + i] = static_cast<std::uint8_t>(length >> (8 * (head - 1 - i)));
    at += head;
    for (const char c : f.key) out[at++] = static_cast<std::uint8_t>(c);
  }
  return out;
}
template <class R, std::size_t N, std::size_t Size>
consteval std::array<std::span<const std::uint8_t>, N> split_keys(const Field<R> (&fields)[N],
                                                                  const std::array<std::uint8_t, Size>& bytes) {
  std::array<std::span<const std::uint8_t>, N> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t size = text_head_size(fields[i].key.size()) + fields[i].key.size();
    out[i] = std::span<const std::uint8_t>(bytes.data() + at, size);
    at += size;
  }
  return out;
}

template <class R, std::size_t N>
consteval std::array<json::Field<R>, N> json_fields_of(const Field<R> (&fields)[N]) {
  std::array<json::Field<R>, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = fields[i].json;
  return out;
}

template <const auto& Fields>
inline constexpr auto keys_v = keys_of(Fields);
template <const auto& Fields>
inline constexpr auto write_order_v = write_order_of(Fields);
template <const auto& Fields>
inline constexpr auto json_fields_v = json_fields_of(Fields);
template <const auto& Fields>
inline constexpr auto key_bytes_v = encode_keys<encoded_keys_size(Fields)>(Fields);
template <const auto& Fields>
inline constexpr auto encoded_keys_v = split_keys(Fields, key_bytes_v<Fields>);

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

}  // namespace detail

// A field read and written by codec C, by default the member type's.
template <auto Member, class C = typename DefaultCodec<detail::member_value<decltype(Member)>>::type>
consteval Field<detail::member_record<decltype(Member)>> field(std::string_view key, FieldOptions options = {}) {
  using R = detail::member_record<decltype(Member)>;
  static_assert(std::is_same_v<typename C::value_type, detail::member_value<decltype(Member)>>,
                "the codec reads and writes the member's type");
  Field<R> f{.key = key,
             .required = options.required,
             .read = &detail::read_member<Member, C>,
             .write = &detail::write_member<Member, C>};
  if constexpr (detail::has_json<C>) {
    f.json = json::field<Member, typename C::json_codec>(key, options);
  } else {
    f.json = json::Field<R>{.name = key, .required = options.required};
    if (options.omit == Omit::when_absent) f.json.omitted = &json::detail::member_absent<Member>;
    if (options.omit == Omit::when_default) f.json.omitted = &json::detail::member_is_default<Member>;
  }
  f.omitted = f.json.omitted;
  return f;
}

// The record declared by the field table `Fields`.
template <const auto& Fields>
consteval auto record(std::string_view name, RecordOptions options = {}) {
  using R = typename std::remove_cvref_t<decltype(Fields[0])>::record_type;
  RecordSpec<R> spec{.name = name,
                     .fields = Fields,
                     .keys = detail::keys_v<Fields>,
                     .write_order = detail::write_order_v<Fields>,
                     .encoded_keys = detail::encoded_keys_v<Fields>,
                     .options = options};
  spec.has_json = true;
  for (std::size_t i = 0; i < std::size(Fields); ++i) {
    if (Fields[i].required) spec.required |= std::uint64_t{1} << i;
    if (Fields[i].omitted != nullptr) spec.omits = true;
    if (Fields[i].json.read == nullptr) spec.has_json = false;
  }
  spec.json = json::RecordSpec<R>{
      .name = name,
      .fields = detail::json_fields_v<Fields>,
      .unknown_fields = options.unknown_keys == UnknownKeys::skip ? json::UnknownFields::skip
                                                                  : json::UnknownFields::refuse,
      .kind = options.kind};
  return spec;
}

// The JSON form of a record; does not compile for a record without one.
template <const auto& Spec>
consteval const auto& json_of() {
  if (!Spec.has_json) throw "a field of the record has no JSON form";
  return Spec.json;
}
template <const auto& Spec>
inline constexpr const auto& json_form = json_of<Spec>();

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
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return std::unexpected(detail::duplicate_key(*key));
    seen |= bit;
    if (auto status = spec.fields[index].read(cursor, record); !status) return status;
  }
  if ((seen & spec.required) != spec.required) return std::unexpected(detail::missing_key(spec.required, seen, spec.keys));
  return {};
}

template <class R>
std::expected<R, DecodeFault> read_record(CborCursor& cursor, const RecordSpec<R>& spec) {
  R record{};
  if (auto status = read_record_into(cursor, spec, record); !status) return std::unexpected(std::move(status.error()));
  return record;
}

template <class R>
void write_record(CborWriter& writer, const R& record, const RecordSpec<R>& spec) {
  std::uint64_t left_out = 0;
  std::size_t count = spec.fields.size();
  if (spec.omits) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].omitted != nullptr && spec.fields[i].omitted(record)) {
        left_out |= std::uint64_t{1} << i;
        --count;
      }
    }
  }
  writer.map_head(count);
  for (const std::uint8_t i : spec.write_order) {
    if (left_out & (std::uint64_t{1} << i)) continue;
    writer.encoded(spec.encoded_keys[i]);
    spec.fields[i].write(writer, record);
  }
}

// The record's canonical bytes.
template <class R>
std::vector<std::uint8_t> encode_record(const R& record, const RecordSpec<R>& spec, std::size_t reserve = 128) {
  std::vector<std::uint8_t> out;
  out.reserve(reserve);
  CborWriter writer(out);
  write_record(writer, record, spec);
  return out;
}

// The record's CID: the dag-cbor profile CID of its canonical bytes.
template <class R>
Cid record_cid(const R& record, const RecordSpec<R>& spec) {
  return profile_cid(kDagCborCodec, encode_record(record, spec));
}

// A record from outside bytes: the canonical check, the typed read and the
// typed round trip (canonical.hpp).
template <class R>
std::expected<R, CodecError> decode_record(std::span<const std::uint8_t> bytes, const RecordSpec<R>& spec) {
  // A record that passes writes as many bytes as it was read from; the room
  // reserved for that is capped, since what was read may be mostly skipped.
  const std::size_t reserve = std::min<std::size_t>(bytes.size(), 1024);
  return read_typed_canonical(
      bytes, [&spec](CborCursor& cursor) { return read_record(cursor, spec); },
      [&spec, reserve](const R& record) {
        return std::expected<std::vector<std::uint8_t>, EncodeFault>(encode_record(record, spec, reserve));
      });
}

// The JSON side of a nested record.
template <const auto& Spec>
struct RecordJson {
  using value_type = typename std::remove_cvref_t<decltype(Spec)>::record_type;
  static std::expected<value_type, json::Error> read(json::Reader& r) { return json::read_record(r, Spec.json); }
  static void write(json::Writer& w, const value_type& v) { json::write_record(w, v, Spec.json); }
};

namespace detail {
template <const auto& Spec, bool = Spec.has_json>
struct JsonOfRecord {};
template <const auto& Spec>
struct JsonOfRecord<Spec, true> {
  using json_codec = RecordJson<Spec>;
};
}  // namespace detail

// The codec of a record nested in another.
template <const auto& Spec>
struct RecordCodec : detail::JsonOfRecord<Spec> {
  using value_type = typename std::remove_cvref_t<decltype(Spec)>::record_type;
  static std::expected<value_type, DecodeFault> read(CborCursor& c) { return read_record(c, Spec); }
  static std::expected<void, DecodeFault> read_into(CborCursor& c, value_type& v) {
    return read_record_into(c, Spec, v);
  }
  static void write(CborWriter& w, const value_type& v) { write_record(w, v, Spec); }
};

// ---------------------------------------------------------------- unions

enum class VariantContent : std::uint8_t { none, record, value };

template <class U>
struct Variant {
  using union_type = U;
  std::string_view word;
  VariantContent content = VariantContent::none;
  // The content, for variants that have one.
  std::expected<void, DecodeFault> (*read)(CborCursor&, U&) = nullptr;
  void (*write)(CborWriter&, const U&) = nullptr;
  std::expected<void, json::Error> (*read_json)(json::Reader&, U&) = nullptr;
  void (*write_json)(json::Writer&, const U&) = nullptr;
};

template <class U>
struct UnionSpec {
  using union_type = U;
  std::string_view name;                      // "EventKind": "enum EventKind" in type errors
  std::span<const Variant<U>> variants;       // in the tag's order
  std::span<const std::string_view> words;    // the variants' words
  std::size_t (*tag)(const U&) = nullptr;     // the variant a value is
  void (*set_tag)(U&, std::size_t) = nullptr;
  bool has_json = true;
};

namespace detail {

template <auto Tag>
std::size_t tag_of(const member_record<decltype(Tag)>& value) {
  return static_cast<std::size_t>(value.*Tag);
}
template <auto Tag>
void set_tag_of(member_record<decltype(Tag)>& value, std::size_t index) {
  value.*Tag = static_cast<member_value<decltype(Tag)>>(index);
}

template <const auto& Spec>
std::expected<void, DecodeFault> read_record_content(CborCursor& c, typename std::remove_cvref_t<decltype(Spec)>::record_type& v) {
  return read_record_into(c, Spec, v);
}
template <const auto& Spec>
void write_record_content(CborWriter& w, const typename std::remove_cvref_t<decltype(Spec)>::record_type& v) {
  write_record(w, v, Spec);
}
template <const auto& Spec>
std::expected<void, json::Error> read_record_content_json(json::Reader& r,
                                                          typename std::remove_cvref_t<decltype(Spec)>::record_type& v) {
  return json::read_record_into(r, Spec.json, v);
}
template <const auto& Spec>
void write_record_content_json(json::Writer& w, const typename std::remove_cvref_t<decltype(Spec)>::record_type& v) {
  json::write_record(w, v, Spec.json);
}

template <auto Member, class J>
std::expected<void, json::Error> read_member_json(json::Reader& reader, member_record<decltype(Member)>& value) {
  auto read = J::read(reader);
  if (!read) return std::unexpected(std::move(read.error()));
  value.*Member = std::move(*read);
  return {};
}
template <auto Member, class J>
void write_member_json(json::Writer& writer, const member_record<decltype(Member)>& value) {
  J::write(writer, value.*Member);
}

template <class U, std::size_t N>
consteval std::array<std::string_view, N> words_of(const Variant<U> (&variants)[N]) {
  std::array<std::string_view, N> words{};
  for (std::size_t i = 0; i < N; ++i) words[i] = variants[i].word;
  return words;
}
template <const auto& Variants>
inline constexpr auto words_v = words_of(Variants);

// The non-template steps of reading a union.
DecodeFault content_missing(VariantContent content);
std::expected<void, DecodeFault> read_no_content(CborCursor& cursor);
json::Error content_missing_json(const json::Reader& reader, VariantContent content);

}  // namespace detail

template <class U>
consteval Variant<U> unit_variant(std::string_view word) {
  return Variant<U>{.word = word};
}

// A variant whose content is the record `Spec` over the union's own type.
template <const auto& Spec>
consteval auto record_variant(std::string_view word) {
  using U = typename std::remove_cvref_t<decltype(Spec)>::record_type;
  Variant<U> v{.word = word,
               .content = VariantContent::record,
               .read = &detail::read_record_content<Spec>,
               .write = &detail::write_record_content<Spec>};
  if (Spec.has_json) {
    v.read_json = &detail::read_record_content_json<Spec>;
    v.write_json = &detail::write_record_content_json<Spec>;
  }
  return v;
}

// A variant whose content is one member of the union's type, written by codec C.
template <auto Member, class C = typename DefaultCodec<detail::member_value<decltype(Member)>>::type>
consteval auto value_variant(std::string_view word) {
  using U = detail::member_record<decltype(Member)>;
  Variant<U> v{.word = word,
               .content = VariantContent::value,
               .read = &detail::read_member<Member, C>,
               .write = &detail::write_member<Member, C>};
  if constexpr (detail::has_json<C>) {
    v.read_json = &detail::read_member_json<Member, typename C::json_codec>;
    v.write_json = &detail::write_member_json<Member, typename C::json_codec>;
  }
  return v;
}

// The union declared by the variant table `Variants`, told apart by the
// member `Tag` (an enumeration whose values are the variants' positions).
template <const auto& Variants, auto Tag>
consteval auto union_of(std::string_view name) {
  using U = typename std::remove_cvref_t<decltype(Variants[0])>::union_type;
  static_assert(std::is_same_v<detail::member_record<decltype(Tag)>, U>, "the tag is a member of the union's type");
  UnionSpec<U> spec{.name = name,
                    .variants = Variants,
                    .words = detail::words_v<Variants>,
                    .tag = &detail::tag_of<Tag>,
                    .set_tag = &detail::set_tag_of<Tag>};
  for (const Variant<U>& v : Variants) {
    if (v.content != VariantContent::none && v.read_json == nullptr) spec.has_json = false;
  }
  return spec;
}

template <class U>
std::expected<void, DecodeFault> read_union_into(CborCursor& cursor, const UnionSpec<U>& spec, U& value) {
  const auto head = read_dag_variant(cursor, spec.words, spec.name);
  if (!head) return std::unexpected(head.error());
  const Variant<U>& variant = spec.variants[head->index];
  spec.set_tag(value, head->index);
  if (!head->has_content) {
    if (variant.content != VariantContent::none) return std::unexpected(detail::content_missing(variant.content));
    return {};
  }
  if (variant.content == VariantContent::none) return detail::read_no_content(cursor);
  return variant.read(cursor, value);
}

template <class U>
void write_union(CborWriter& writer, const U& value, const UnionSpec<U>& spec) {
  const Variant<U>& variant = spec.variants[spec.tag(value)];
  if (variant.content == VariantContent::none) {
    writer.text(variant.word);
    return;
  }
  writer.map_head(1);
  writer.text(variant.word);
  variant.write(writer, value);
}

template <class U>
std::expected<void, json::Error> read_union_json_into(json::Reader& reader, const UnionSpec<U>& spec, U& value) {
  const json::EnumSpec words{spec.name, spec.words};
  const auto tag = json::begin_variant(reader, words);
  if (!tag) return std::unexpected(tag.error());
  const Variant<U>& variant = spec.variants[tag->index];
  spec.set_tag(value, tag->index);
  if (!tag->in_object) {
    if (variant.content != VariantContent::none) return std::unexpected(detail::content_missing_json(reader, variant.content));
    return {};
  }
  if (variant.content == VariantContent::none) {
    if (auto null = json::read_null(reader); !null) return null;
  } else if (auto content = variant.read_json(reader, value); !content) {
    return content;
  }
  return json::end_variant(reader);
}

template <class U>
void write_union_json(json::Writer& writer, const U& value, const UnionSpec<U>& spec) {
  const Variant<U>& variant = spec.variants[spec.tag(value)];
  if (variant.content == VariantContent::none) {
    writer.string(variant.word);
    return;
  }
  writer.begin_object();
  writer.key(variant.word);
  variant.write_json(writer, value);
  writer.end_object();
}

template <const auto& Spec>
struct UnionJson {
  using value_type = typename std::remove_cvref_t<decltype(Spec)>::union_type;
  static std::expected<value_type, json::Error> read(json::Reader& r) {
    value_type value{};
    if (auto status = read_union_json_into(r, Spec, value); !status) return std::unexpected(std::move(status.error()));
    return value;
  }
  static void write(json::Writer& w, const value_type& v) { write_union_json(w, v, Spec); }
};

namespace detail {
template <const auto& Spec, bool = Spec.has_json>
struct JsonOfUnion {};
template <const auto& Spec>
struct JsonOfUnion<Spec, true> {
  using json_codec = UnionJson<Spec>;
};
}  // namespace detail

// The codec of a union held by a record.
template <const auto& Spec>
struct UnionCodec : detail::JsonOfUnion<Spec> {
  using value_type = typename std::remove_cvref_t<decltype(Spec)>::union_type;
  static std::expected<value_type, DecodeFault> read(CborCursor& c) {
    value_type value{};
    if (auto status = read_union_into(c, Spec, value); !status) return std::unexpected(std::move(status.error()));
    return value;
  }
  static std::expected<void, DecodeFault> read_into(CborCursor& c, value_type& v) {
    v = value_type{};
    return read_union_into(c, Spec, v);
  }
  static void write(CborWriter& w, const value_type& v) { write_union(w, v, Spec); }
};

}  // namespace vorn::frame::dag
