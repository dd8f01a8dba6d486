#pragma once
// Codecs of the values that DAG-CBOR records hold: how one C++ type is read
// from the pull cursor (cbor_cursor.hpp), written by the canonical writer,
// and, when the value has one, read and written as JSON. The record table
// (dag_record.hpp) names one codec per field; a field of a plain scalar type
// (u64, u32, i64, bool, text, JSON value) gets its codec by default.
//
// A codec is a type with
//   using value_type = T;
//   static std::expected<T, DecodeFault> read(CborCursor&);
//   static void write(CborWriter&, const T&);
//   using json_codec = J;                       // only with a JSON form: a codec of platform/json/record.hpp
// and may add `read_into(CborCursor&, T&)` to read into a value in place, and
//   static constexpr bool notes_rewrites = true;
// when its reader notes on the cursor every value it accepts that its writer
// would write otherwise (CborCursor::note_rewrite): a typed read of a record
// whose codecs all do so writes the record again only when something was
// noted (canonical.hpp). JsonValue and External do not claim it.
//
//   U64, U32, I64, Bool, Text        integers in the shortest head, true/false, text strings
//   Bytes                            a byte string (no JSON form)
//   Link<profile>                    a link (tag 42), its CID held to the profile; JSON: the CID text
//   List<C>                          an array in list order, repeats kept
//   Set<C>                           an array read into an ordered set (repeats merged), written in set order:
//                                    Set<Link<p>> is a link set in CID order, Set<Text> a text set in byte order
//   Optional<C>                      null for absent (the record decides whether an absent field is left out)
//   Word<E, spec>                    an enumeration written as its word; E's values are the words' positions
//   Map<K, V>                        a map with text keys in DAG-CBOR key order: TextKey (any text, into a
//                                    std::map<std::string, _>) or WordKey<E, spec> (words, into std::map<E, _>)
//   JsonValue                        an arbitrary JSON value, in its DAG-CBOR form (json_cbor.hpp)
//   External<T, read, write>         a value whose reader and writer another file exports (no JSON form)
// Records and unions nested in a record are codecs as well (RecordCodec in
// dag_record.hpp, UnionCodec in dag_union.hpp).
//
// Writing cannot fail: every value can be written, a JSON value included (it
// never holds the one thing the writer refuses, a non-finite float).
//
// Reading fails with the cursor's faults for malformed bytes (Eof,
// InvalidUtf8, DepthLimit, "Invalid CID", ...), and otherwise with:
//   Msg("invalid type: {found}, expected {expected}"), {found} as
//       describe_cbor_item gives it, {expected} the codec's: "u64", "u32",
//       "i64", "a string", "byte array", "a CID link", "a sequence", "a map",
//       "enum {name}";
//     or, on a cursor set to TypeFaults::by_major, Mismatch { expect_major: {},
//       byte: {} } naming the major type due (0 for an unsigned integer, which
//       a negative one is not either, 2, 3, 4, 5 or 6 for a link) and the head
//       byte met, and TypeMismatch { name: "enum", byte: {} } for a word that is
//       not a text (nor, for a variant, a map of one entry);
//   Msg("unknown variant `{}`, expected {}") for a word (or word key) outside
//       its enumeration;
//   Msg("CID is not the content-addressable profile: {}") for a link of
//       another profile;
//   Msg("invalid type: byte array, expected any valid JSON value") and
//       Msg("invalid type: newtype struct, expected any valid JSON value") for a
//       byte string or a link inside a JSON value;
//   TypeMismatch { name: "bool", byte: {} } for a boolean that is neither
//       false nor true;
//   CastOverflow for an integer outside the codec's type (a JSON value's
//       integers included: below -2^63 they have no JSON kind).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent-frame/src/cbor_cursor.hpp"
#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/cid_profile.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/json_cbor.hpp"
#include "platform/json/record.hpp"

namespace vorn::frame {

// ---------------------------------------------------------------- value readers

// What was found, for "invalid type" messages: "integer `5`", "string \"x\"",
// "map", "sequence", "byte array", "null", "newtype struct" (a link), ...
std::string describe_cbor_item(const CborItem& item);
DecodeFault cbor_invalid_type(const CborItem& found, std::string_view expected);

std::expected<std::uint64_t, DecodeFault> read_dag_u64(CborCursor& cursor);
std::expected<std::uint32_t, DecodeFault> read_dag_u32(CborCursor& cursor);
std::expected<std::int64_t, DecodeFault> read_dag_i64(CborCursor& cursor);
std::expected<bool, DecodeFault> read_dag_bool(CborCursor& cursor);
std::expected<std::string, DecodeFault> read_dag_text(CborCursor& cursor);
std::expected<std::vector<std::uint8_t>, DecodeFault> read_dag_bytes(CborCursor& cursor);
// A link checked against `profile`.
std::expected<Cid, DecodeFault> read_dag_link(CborCursor& cursor, CidProfile profile);
// The head of an array or a map: its number of elements or entries.
std::expected<std::uint64_t, DecodeFault> read_dag_list_head(CborCursor& cursor);
std::expected<std::uint64_t, DecodeFault> read_dag_map_head(CborCursor& cursor);

// The position of `text` among `words`, or the unknown-variant fault.
std::expected<std::size_t, DecodeFault> match_dag_word(std::string_view text, std::span<const std::string_view> words);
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

namespace dag {

// ---------------------------------------------------------------- JSON sides

// A CID text of the given profile; a text that does not parse or is of
// another profile fails with the CodecError's text at the string.
template <CidProfile P>
struct LinkJson {
  using value_type = Cid;
  static std::expected<Cid, json::Error> read(json::Reader& reader);
  static void write(json::Writer& writer, const Cid& cid) { writer.string(cid_text(cid)); }
};

// An array of values of J, appended to a container by `Add`.
template <class Container, class J, class Add>
struct SequenceJson {
  using value_type = Container;
  static std::expected<Container, json::Error> read(json::Reader& reader) {
    Container out;
    auto status = json::read_sequence(reader, [&](json::Reader& element) -> std::expected<void, json::Error> {
      auto value = J::read(element);
      if (!value) return std::unexpected(std::move(value.error()));
      Add{}(out, std::move(*value));
      return {};
    });
    if (!status) return std::unexpected(std::move(status.error()));
    return out;
  }
  static void write(json::Writer& writer, const Container& values) {
    writer.begin_array();
    for (const auto& value : values) J::write(writer, value);
    writer.end_array();
  }
};

// null for absent, anything else a value of J; absent is written as null.
template <class J>
struct OptionalJson {
  using value_type = std::optional<typename J::value_type>;
  static std::expected<value_type, json::Error> read(json::Reader& reader) {
    if (reader.peek_past_whitespace() == 'n') {
      if (auto null = json::read_null(reader); !null) return std::unexpected(std::move(null.error()));
      return value_type();
    }
    auto value = J::read(reader);
    if (!value) return std::unexpected(std::move(value.error()));
    return value_type(std::move(*value));
  }
  static void write(json::Writer& writer, const value_type& value) {
    if (value) J::write(writer, *value);
    else writer.null();
  }
};

namespace detail {

template <class C>
concept has_json = requires { typename C::json_codec; };

// `json` is J<C::json> when the element codec C has a JSON form.
template <class C, template <class> class J>
struct JsonOfElement {};
template <has_json C, template <class> class J>
struct JsonOfElement<C, J> {
  using json_codec = J<typename C::json_codec>;
};

// Whether codec C notes every value its writer would write otherwise.
template <class C>
inline constexpr bool notes_rewrites_v = requires { requires C::notes_rewrites; };

// `json_codec` is J when `has` holds.
template <bool has, class J>
struct JsonCodecWhen {};
template <class J>
struct JsonCodecWhen<true, J> {
  using json_codec = J;
};

struct PushBack {
  template <class Container, class T>
  void operator()(Container& out, T&& value) const { out.push_back(std::forward<T>(value)); }
};
struct Insert {
  template <class Container, class T>
  void operator()(Container& out, T&& value) const { out.insert(std::forward<T>(value)); }
};
template <class J>
using ListJson = SequenceJson<std::vector<typename J::value_type>, J, PushBack>;
template <class J>
using SetJson = SequenceJson<std::set<typename J::value_type>, J, Insert>;

// Reads one value with codec C into `target`.
template <class C>
std::expected<void, DecodeFault> read_value_into(CborCursor& cursor, typename C::value_type& target) {
  if constexpr (requires { C::read_into(cursor, target); }) {
    return C::read_into(cursor, target);
  } else {
    auto value = C::read(cursor);
    if (!value) return std::unexpected(std::move(value.error()));
    target = std::move(*value);
    return {};
  }
}

}  // namespace detail

// ---------------------------------------------------------------- scalars

struct U64 {
  static constexpr bool notes_rewrites = true;
  using value_type = std::uint64_t;
  using json_codec = json::Codec<std::uint64_t>;
  static std::expected<std::uint64_t, DecodeFault> read(CborCursor& c) { return read_dag_u64(c); }
  static void write(CborWriter& w, std::uint64_t v) { w.unsigned_integer(v); }
};

struct U32 {
  static constexpr bool notes_rewrites = true;
  using value_type = std::uint32_t;
  using json_codec = json::Codec<std::uint32_t>;
  static std::expected<std::uint32_t, DecodeFault> read(CborCursor& c) { return read_dag_u32(c); }
  static void write(CborWriter& w, std::uint32_t v) { w.unsigned_integer(v); }
};

struct I64 {
  static constexpr bool notes_rewrites = true;
  using value_type = std::int64_t;
  static std::expected<std::int64_t, DecodeFault> read(CborCursor& c) { return read_dag_i64(c); }
  static void write(CborWriter& w, std::int64_t v) { w.signed_integer(v); }
};

struct Bool {
  static constexpr bool notes_rewrites = true;
  using value_type = bool;
  using json_codec = json::Codec<bool>;
  static std::expected<bool, DecodeFault> read(CborCursor& c) { return read_dag_bool(c); }
  static void write(CborWriter& w, bool v) { w.boolean(v); }
};

struct Text {
  static constexpr bool notes_rewrites = true;
  using value_type = std::string;
  using json_codec = json::Codec<std::string>;
  static std::expected<std::string, DecodeFault> read(CborCursor& c) { return read_dag_text(c); }
  static void write(CborWriter& w, const std::string& v) { w.text(v); }
};

struct Bytes {
  static constexpr bool notes_rewrites = true;
  using value_type = std::vector<std::uint8_t>;
  static std::expected<value_type, DecodeFault> read(CborCursor& c) { return read_dag_bytes(c); }
  static void write(CborWriter& w, const value_type& v) { w.bytes(v); }
};

struct JsonValue {
  using value_type = json::Value;
  using json_codec = json::Codec<json::Value>;
  static std::expected<json::Value, DecodeFault> read(CborCursor& c) { return read_json_value(c); }
  // The writer refuses only non-finite floats, which a json::Value never holds.
  static void write(CborWriter& w, const json::Value& v) { (void)cbor_write_json_value(v, w.buffer()); }
};

template <CidProfile P>
struct Link {
  using value_type = Cid;
  static constexpr bool notes_rewrites = true;
  using json_codec = LinkJson<P>;
  static std::expected<Cid, DecodeFault> read(CborCursor& c) { return read_dag_link(c, P); }
  static void write(CborWriter& w, const Cid& cid) { w.link(cid); }
};

template <class E, const json::EnumSpec& Spec>
struct Word {
  using value_type = E;
  static constexpr bool notes_rewrites = true;
  using json_codec = json::WordCodec<E, Spec>;
  static std::expected<E, DecodeFault> read(CborCursor& c) {
    auto index = read_dag_word(c, Spec.words, Spec.name);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
  }
  static void write(CborWriter& w, E v) { w.text(Spec.words[static_cast<std::size_t>(v)]); }
};

// ---------------------------------------------------------------- containers

template <class C>
struct List : detail::JsonOfElement<C, detail::ListJson> {
  using value_type = std::vector<typename C::value_type>;
  static constexpr bool notes_rewrites = detail::notes_rewrites_v<C>;
  static std::expected<value_type, DecodeFault> read(CborCursor& c) {
    value_type out;
    if (auto status = read_into(c, out); !status) return std::unexpected(std::move(status.error()));
    return out;
  }
  static std::expected<void, DecodeFault> read_into(CborCursor& c, value_type& out) {
    const auto count = read_dag_list_head(c);
    if (!count) return std::unexpected(count.error());
    out.clear();
    out.reserve(c.reservation(*count, sizeof(typename C::value_type)));
    for (std::uint64_t i = 0; i < *count; ++i) {
      if (auto status = detail::read_value_into<C>(c, out.emplace_back()); !status) return status;
    }
    return {};
  }
  static void write(CborWriter& w, const value_type& values) {
    w.list_head(values.size());
    for (const auto& value : values) C::write(w, value);
  }
};

template <class C>
struct Set : detail::JsonOfElement<C, detail::SetJson> {
  using value_type = std::set<typename C::value_type>;
  static constexpr bool notes_rewrites = detail::notes_rewrites_v<C>;
  static std::expected<value_type, DecodeFault> read(CborCursor& c) {
    const auto count = read_dag_list_head(c);
    if (!count) return std::unexpected(count.error());
    value_type out;
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto value = C::read(c);
      if (!value) return std::unexpected(std::move(value.error()));
      // Written in set order, each element once: an element that is not
      // above all before it is written elsewhere, or not at all.
      const std::size_t before = out.size();
      const auto at = out.insert(out.end(), std::move(*value));
      if (out.size() == before || std::next(at) != out.end()) c.note_rewrite();
    }
    return out;
  }
  static void write(CborWriter& w, const value_type& values) {
    w.list_head(values.size());
    for (const auto& value : values) C::write(w, value);
  }
};

template <class C>
struct Optional : detail::JsonOfElement<C, OptionalJson> {
  using value_type = std::optional<typename C::value_type>;
  static constexpr bool notes_rewrites = detail::notes_rewrites_v<C>;
  static std::expected<value_type, DecodeFault> read(CborCursor& c) {
    if (c.next_is_null()) {
      if (auto null = c.next(); !null) return std::unexpected(null.error());
      return value_type();
    }
    auto value = C::read(c);
    if (!value) return std::unexpected(std::move(value.error()));
    return value_type(std::move(*value));
  }
  static void write(CborWriter& w, const value_type& value) {
    if (value) C::write(w, *value);
    else w.null();
  }
};

// Keys of a Map: any text, or the words of an enumeration.
struct TextKey {
  using value_type = std::string;
  static std::expected<std::string, DecodeFault> from_key(std::string_view key) { return std::string(key); }
  static std::string_view key_text(const std::string& key) { return key; }
};

template <class E, const json::EnumSpec& Spec>
struct WordKey {
  using value_type = E;
  static std::expected<E, DecodeFault> from_key(std::string_view key) {
    auto index = match_dag_word(key, Spec.words);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
  }
  static std::string_view key_text(E key) { return Spec.words[static_cast<std::size_t>(key)]; }
};

template <class K, class V>
struct Map {
  using value_type = std::map<typename K::value_type, typename V::value_type>;
  // Distinct keys in DAG-CBOR order are written back in that order.
  static constexpr bool notes_rewrites = detail::notes_rewrites_v<V>;
  static std::expected<value_type, DecodeFault> read(CborCursor& c) {
    const auto count = read_dag_map_head(c);
    if (!count) return std::unexpected(count.error());
    value_type out;
    for (std::uint64_t i = 0; i < *count; ++i) {
      const auto text = c.key();
      if (!text) return std::unexpected(text.error());
      auto key = K::from_key(*text);
      if (!key) return std::unexpected(std::move(key.error()));
      // The cursor refuses a repeated key; distinct texts name distinct keys.
      if (auto status = detail::read_value_into<V>(c, out[std::move(*key)]); !status) {
        return std::unexpected(std::move(status.error()));
      }
    }
    return out;
  }
  static void write(CborWriter& w, const value_type& map) {
    std::vector<const typename value_type::value_type*> order;
    order.reserve(map.size());
    for (const auto& entry : map) order.push_back(&entry);
    sort_map_entries(order, [](const auto* a, const auto* b) {
      return dag_key_less(K::key_text(a->first), K::key_text(b->first));
    });
    w.map_head(order.size());
    for (const auto* entry : order) {
      w.text(K::key_text(entry->first));
      V::write(w, entry->second);
    }
  }
};

// The codec of a value whose reader and writer are defined elsewhere: a
// record declared in another file, which exports them.
template <class T, std::expected<T, DecodeFault> (*Read)(CborCursor&), void (*Write)(CborWriter&, const T&)>
struct External {
  using value_type = T;
  static std::expected<T, DecodeFault> read(CborCursor& c) { return Read(c); }
  static void write(CborWriter& w, const T& v) { Write(w, v); }
};

// The codec a field of type T gets when its declaration names none.
template <class T>
struct DefaultCodec;
template <>
struct DefaultCodec<std::uint64_t> : std::type_identity<U64> {};
template <>
struct DefaultCodec<std::uint32_t> : std::type_identity<U32> {};
template <>
struct DefaultCodec<std::int64_t> : std::type_identity<I64> {};
template <>
struct DefaultCodec<bool> : std::type_identity<Bool> {};
template <>
struct DefaultCodec<std::string> : std::type_identity<Text> {};
template <>
struct DefaultCodec<json::Value> : std::type_identity<JsonValue> {};

// ---------------------------------------------------------------- template bodies

template <CidProfile P>
std::expected<Cid, json::Error> LinkJson<P>::read(json::Reader& reader) {
  auto text = json::read_string_value(reader);
  if (!text) return std::unexpected(std::move(text.error()));
  auto cid = parse_cid_of_profile(*text, P);
  if (!cid) return std::unexpected(reader.error_here(display(cid.error())));
  return *cid;
}

}  // namespace dag
}  // namespace vorn::frame
