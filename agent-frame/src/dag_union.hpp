#pragma once
// Unions in canonical DAG-CBOR (externally tagged enumerations such as
// EventKind), declared once as a list of variants over a type with a tag
// member whose values are the variants' positions:
//
//   constexpr auto kind_variants = dag::variants<EventKind>(
//       dag::unit_variant("observation"),
//       dag::record_variant<verdict_content>("verdict"),
//       ...);
//   constexpr auto kind_union = dag::union_of<kind_variants, &EventKind::tag>("EventKind");
//
// A variant without content is written as its word; a variant with content
// as a map of one entry from the word to the content: a record over the
// union's own type ("struct variant", dag_record.hpp) or one member written by
// its codec ("newtype variant"). The JSON form (an object of one key for a
// variant with content) exists when every content has one, and is compiled
// only where it is used.
//
// The union's type may instead be a std::variant whose alternatives are the
// variants in order: a record variant's content is then a record over its
// alternative, and a variant without content has an alternative of its own
// (an empty struct). Such a union is declared without a tag,
//
//   constexpr auto change_union = dag::union_of<change_variants>("ToolSlotChange");
//
// and has no JSON form.
//
// The reader also takes a variant without content as a map from its word to
// null. Its own failures, each a DecodeFault Msg("..."):
//   "unknown variant `{}`, expected {}" for a word outside the list;
//   "invalid type: unit variant, expected struct variant" (or "newtype
//       variant") for a variant with content given as a bare word;
//   "invalid type: {found}, expected unit variant" for a variant without
//       content given as a map whose value is not null;
//   "invalid type: {found}, expected enum {name}" for anything but a text or a
//       map of one entry;
// and the failures of the content's reader. The JSON reader has the same
// texts, placed in the text (platform/json/record.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "agent-frame/src/dag_record.hpp"

namespace vorn::frame::dag {

enum class VariantContent : std::uint8_t { none, record, value };

// ---------------------------------------------------------------- declaring

struct UnitVariantDecl {
  std::string_view word;
};
template <const auto& Spec>
struct RecordVariantDecl {
  std::string_view word;
};
template <auto Member, class C>
struct ValueVariantDecl {
  std::string_view word;
};

consteval UnitVariantDecl unit_variant(std::string_view word) { return {word}; }

// A variant whose content is the record `Spec`, declared over the union's own type.
template <const auto& Spec>
consteval RecordVariantDecl<Spec> record_variant(std::string_view word) {
  return {word};
}

// A variant whose content is one member of the union's type, written by codec C.
template <auto Member, class C = typename DefaultCodec<detail::member_value<decltype(Member)>>::type>
consteval ValueVariantDecl<Member, C> value_variant(std::string_view word) {
  return {word};
}

// A union's variants as declared, in the tag's order.
template <class U, class... Decls>
struct VariantList {
  using union_type = U;
  std::array<std::string_view, sizeof...(Decls)> words;
};

template <class U, class... Decls>
consteval VariantList<U, Decls...> variants(Decls... decls) {
  return {{decls.word...}};
}

// ---------------------------------------------------------------- the tables

template <class U>
struct Variant {
  VariantContent content = VariantContent::none;
  std::expected<void, DecodeFault> (*read)(CborCursor&, U&) = nullptr;  // the content
  void (*write)(CborWriter&, const U&) = nullptr;
};

template <class U>
struct UnionSpec {
  using union_type = U;
  std::string_view name;                    // "EventKind": "enum EventKind" in type errors
  std::span<const Variant<U>> variants;     // in the tag's order
  std::span<const std::string_view> words;  // the variants' words
  std::size_t (*tag)(const U&) = nullptr;   // the variant a value is
  void (*set_tag)(U&, std::size_t) = nullptr;
};

// The JSON side of one variant's content.
template <class U>
struct JsonVariant {
  std::expected<void, json::Error> (*read)(json::Reader&, U&) = nullptr;
  void (*write)(json::Writer&, const U&) = nullptr;
};

namespace detail {

template <class U>
consteval Variant<U> variant_of(UnitVariantDecl) {
  return {};
}
template <class T>
inline constexpr bool is_std_variant = false;
template <class... A>
inline constexpr bool is_std_variant<std::variant<A...>> = true;

// The content of a variant of a std::variant union: its alternative.
template <class U, const auto& Spec>
std::expected<void, DecodeFault> read_alternative(CborCursor& cursor, U& value) {
  using R = typename std::remove_cvref_t<decltype(Spec)>::record_type;
  return read_record_into(cursor, Spec, *std::get_if<R>(&value));
}
template <class U, const auto& Spec>
void write_alternative(CborWriter& writer, const U& value) {
  using R = typename std::remove_cvref_t<decltype(Spec)>::record_type;
  write_record<Spec>(writer, *std::get_if<R>(&value));
}

template <class U, const auto& Spec>
consteval Variant<U> variant_of(RecordVariantDecl<Spec>) {
  using R = typename std::remove_cvref_t<decltype(Spec)>::record_type;
  if constexpr (std::is_same_v<R, U>) {
    return {VariantContent::record, &RecordCodec<Spec>::read_into, &RecordCodec<Spec>::write};
  } else {
    static_assert(is_std_variant<U>, "a variant's content is a record over the union's type, or over its alternative");
    return {VariantContent::record, &read_alternative<U, Spec>, &write_alternative<U, Spec>};
  }
}
template <class U, auto Member, class C>
consteval Variant<U> variant_of(ValueVariantDecl<Member, C>) {
  return {VariantContent::value, &read_member<Member, C>, &write_member<Member, C>};
}

// The codec of a variant's content, for what the union can tell of its
// contents: a variant without content has nothing to write in JSON or to note.
struct NoContent {
  using json_codec = void;
  static constexpr bool notes_rewrites = true;
};
template <class Decl>
struct ContentOf {
  using type = NoContent;
};
template <const auto& Spec>
struct ContentOf<RecordVariantDecl<Spec>> {
  using type = RecordCodec<Spec>;
};
template <auto Member, class C>
struct ContentOf<ValueVariantDecl<Member, C>> {
  using type = C;
};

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
template <const auto& Spec>
std::expected<void, json::Error> read_record_json(json::Reader& reader,
                                                  typename std::remove_cvref_t<decltype(Spec)>::record_type& value) {
  return json::read_record_into(reader, json_form<Spec>, value);
}
template <const auto& Spec>
void write_record_json(json::Writer& writer, const typename std::remove_cvref_t<decltype(Spec)>::record_type& value) {
  json::write_record(writer, value, json_form<Spec>);
}

template <class U>
consteval JsonVariant<U> json_variant_of(UnitVariantDecl) {
  return {};
}
template <class U, const auto& Spec>
consteval JsonVariant<U> json_variant_of(RecordVariantDecl<Spec>) {
  return {&read_record_json<Spec>, &write_record_json<Spec>};
}
template <class U, auto Member, class C>
consteval JsonVariant<U> json_variant_of(ValueVariantDecl<Member, C>) {
  return {&read_member_json<Member, typename C::json_codec>, &write_member_json<Member, typename C::json_codec>};
}

template <class U, class... Decls>
consteval std::array<Variant<U>, sizeof...(Decls)> variants_of(const VariantList<U, Decls...>&) {
  return {variant_of<U>(Decls{})...};
}
template <class U, class... Decls>
consteval std::array<JsonVariant<U>, sizeof...(Decls)> json_variants_of(const VariantList<U, Decls...>&) {
  return {json_variant_of<U>(Decls{})...};
}
template <class U, class... Decls>
consteval bool has_json_form(const VariantList<U, Decls...>&) {
  return !is_std_variant<U> && (has_json<typename ContentOf<Decls>::type> && ...);
}
template <class U, class... Decls>
consteval bool variants_note_rewrites(const VariantList<U, Decls...>&) {
  return (notes_rewrites_v<typename ContentOf<Decls>::type> && ...);
}

template <const auto& List>
inline constexpr auto variants_v = variants_of(List);
template <const auto& List>
inline constexpr auto json_variants_v = json_variants_of(List);

template <auto Tag>
std::size_t tag_of(const member_record<decltype(Tag)>& value) {
  return static_cast<std::size_t>(value.*Tag);
}
template <auto Tag>
void set_tag_of(member_record<decltype(Tag)>& value, std::size_t index) {
  value.*Tag = static_cast<member_value<decltype(Tag)>>(index);
}

template <class V>
std::size_t alternative_of(const V& value) {
  return value.index();
}
template <class V, std::size_t... I>
void emplace_alternative(V& value, std::size_t index, std::index_sequence<I...>) {
  ((index == I ? (void)value.template emplace<I>() : void()), ...);
}
template <class V>
void set_alternative(V& value, std::size_t index) {
  emplace_alternative(value, index, std::make_index_sequence<std::variant_size_v<V>>());
}

// The non-template steps of reading a union.
DecodeFault content_missing(VariantContent content);
std::expected<void, DecodeFault> read_no_content(CborCursor& cursor);
json::Error content_missing_json(const json::Reader& reader, VariantContent content);

}  // namespace detail

// The union declared by `List`, its variants told apart by the member `Tag`.
template <const auto& List, auto Tag>
struct Union : UnionSpec<typename std::remove_cvref_t<decltype(List)>::union_type> {
  static constexpr bool has_json = detail::has_json_form(List);  // every content has a JSON form
  // The reader notes a variant without content given as a map to null; the
  // contents' codecs note the rest.
  static constexpr bool notes_rewrites = detail::variants_note_rewrites(List);
  // The JSON side of each variant's content, made when it is asked for.
  static std::span<const JsonVariant<typename std::remove_cvref_t<decltype(List)>::union_type>> json_variants() {
    return detail::json_variants_v<List>;
  }
};

template <const auto& List, auto Tag>
consteval Union<List, Tag> union_of(std::string_view name) {
  using U = typename std::remove_cvref_t<decltype(List)>::union_type;
  static_assert(std::is_same_v<detail::member_record<decltype(Tag)>, U>, "the tag is a member of the union's type");
  Union<List, Tag> spec{};
  spec.name = name;
  spec.variants = detail::variants_v<List>;
  spec.words = List.words;
  spec.tag = &detail::tag_of<Tag>;
  spec.set_tag = &detail::set_tag_of<Tag>;
  return spec;
}

// The union declared by `List` over a std::variant, whose alternatives are the
// variants in order.
template <const auto& List>
consteval Union<List, nullptr> union_of(std::string_view name) {
  using U = typename std::remove_cvref_t<decltype(List)>::union_type;
  static_assert(detail::is_std_variant<U>, "a union without a tag member is a std::variant");
  static_assert(std::variant_size_v<U> == List.words.size(), "one alternative per variant");
  Union<List, nullptr> spec{};
  spec.name = name;
  spec.variants = detail::variants_v<List>;
  spec.words = List.words;
  spec.tag = &detail::alternative_of<U>;
  spec.set_tag = &detail::set_alternative<U>;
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
  if (variant.content == VariantContent::none) {
    // Read as a map to null, written as the bare word.
    auto none = detail::read_no_content(cursor);
    if (none) cursor.note_rewrite();
    return none;
  }
  return variant.read(cursor, value);
}

namespace detail {
template <const auto& Spec, class U, std::size_t... I>
void write_content_direct(CborWriter& writer, const U& value, std::size_t index, std::index_sequence<I...>) {
  ((index == I && Spec.variants[I].write != nullptr ? Spec.variants[I].write(writer, value) : void()), ...);
}
}  // namespace detail

// Writes the union's value. Its table is known when compiling, so the
// contents' writers are called directly, where they can be inlined.
template <const auto& Spec>
void write_union(CborWriter& writer, const typename std::remove_cvref_t<decltype(Spec)>::union_type& value) {
  const std::size_t index = Spec.tag(value);
  if (Spec.variants[index].content == VariantContent::none) {
    writer.text(Spec.words[index]);
    return;
  }
  writer.map_head(1);
  writer.text(Spec.words[index]);
  detail::write_content_direct<Spec>(writer, value, index, std::make_index_sequence<Spec.variants.size()>());
}

template <class U>
std::expected<void, json::Error> read_union_json_into(json::Reader& reader, const UnionSpec<U>& spec,
                                                      std::span<const JsonVariant<U>> json_variants, U& value) {
  const json::EnumSpec words{spec.name, spec.words};
  const auto tag = json::begin_variant(reader, words);
  if (!tag) return std::unexpected(tag.error());
  const VariantContent content = spec.variants[tag->index].content;
  spec.set_tag(value, tag->index);
  if (!tag->in_object) {
    if (content != VariantContent::none) return std::unexpected(detail::content_missing_json(reader, content));
    return {};
  }
  if (content == VariantContent::none) {
    if (auto null = json::read_null(reader); !null) return null;
  } else if (auto read = json_variants[tag->index].read(reader, value); !read) {
    return read;
  }
  return json::end_variant(reader);
}

template <class U>
void write_union_json(json::Writer& writer, const U& value, const UnionSpec<U>& spec,
                      std::span<const JsonVariant<U>> json_variants) {
  const std::size_t index = spec.tag(value);
  if (spec.variants[index].content == VariantContent::none) {
    writer.string(spec.words[index]);
    return;
  }
  writer.begin_object();
  writer.key(spec.words[index]);
  json_variants[index].write(writer, value);
  writer.end_object();
}

template <const auto& Spec>
struct UnionJson {
  using value_type = typename std::remove_cvref_t<decltype(Spec)>::union_type;
  static std::expected<value_type, json::Error> read(json::Reader& r) {
    value_type value{};
    if (auto status = read_union_json_into(r, Spec, Spec.json_variants(), value); !status) {
      return std::unexpected(std::move(status.error()));
    }
    return value;
  }
  static void write(json::Writer& w, const value_type& v) { write_union_json(w, v, Spec, Spec.json_variants()); }
};

// The codec of a union held by a record.
template <const auto& Spec>
struct UnionCodec : detail::JsonCodecWhen<std::remove_cvref_t<decltype(Spec)>::has_json, UnionJson<Spec>> {
  using value_type = typename std::remove_cvref_t<decltype(Spec)>::union_type;
  static constexpr bool notes_rewrites = std::remove_cvref_t<decltype(Spec)>::notes_rewrites;
  static std::expected<value_type, DecodeFault> read(CborCursor& c) {
    value_type value{};
    if (auto status = read_union_into(c, Spec, value); !status) return std::unexpected(std::move(status.error()));
    return value;
  }
  static void write(CborWriter& w, const value_type& v) { write_union<Spec>(w, v); }
};

}  // namespace vorn::frame::dag
