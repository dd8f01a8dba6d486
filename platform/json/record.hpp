#pragma once
// Typed reading and writing, declared rather than hand-written.
//
// A record is declared as a table of fields, in declaration order:
//
//   struct Usage { std::uint32_t input_tokens = 0; std::optional<std::string> note; };
//   inline constexpr json::Field<Usage> usage_fields[] = {
//       json::field<&Usage::input_tokens>("input_tokens"),
//       json::field<&Usage::note>("note", {.required = false, .omit = json::Omit::when_absent}),
//   };
//   inline constexpr json::RecordSpec<Usage> usage_record{.name = "Usage", .fields = usage_fields};
//
// read_record then accepts the record as an object (keys in any order) or as
// an array of its fields in declaration order, and fails with the fixed texts:
//   - "invalid type: {}, expected struct Usage" for any other value;
//   - "unknown field `{}`, expected {}" for a key outside the table (records
//     declared UnknownFields::skip skip such a key and its value instead);
//   - "duplicate field `{}`" for a key met again, before its value is read;
//   - "missing field `{}`" at the closing brace, naming the first absent
//     required field in declaration order;
//   - "invalid length {}, expected struct Usage with 2 elements" when an array
//     ends before a required field (the number is that field's position);
//     elements after the last field fail with "trailing characters".
// A field that is not required keeps the value the record is constructed
// with. Field values are read by their type's Codec (or the one given), whose
// failures are "invalid type: ...", "invalid value: ..." and the reader's
// syntax messages. A failure built without a position (a missing field, a
// codec's own check) takes the position where the enclosing array or object
// stopped reading.
//
// write_record writes the record as an object in declaration order, leaving
// out fields whose Omit rule says so.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/meta/member_traits.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

namespace vorn::json {

// ---------------------------------------------------------------- scalars

// A JSON integer from 0 to `max`. A negative or larger integer fails with
// "invalid value: integer `{}`, expected {}", a float or any other value
// with "invalid type: {}, expected {}".
std::expected<std::uint64_t, Error> read_unsigned(Reader& reader, std::uint64_t max, std::string_view expected);
// true or false ("a boolean").
std::expected<bool, Error> read_bool(Reader& reader);
// A JSON string ("a string").
std::expected<std::string, Error> read_string_value(Reader& reader);
// Any JSON number, as a double ("f64").
std::expected<double, Error> read_double(Reader& reader);
// null ("unit").
std::expected<void, Error> read_null(Reader& reader);

// An array, each element read by `each(reader)`; any other value fails with
// "invalid type: {}, expected a sequence".
template <class Each>
std::expected<void, Error> read_sequence(Reader& reader, Each&& each);

// ---------------------------------------------------------------- codecs

// How one C++ type is read and written:
//   using value_type = T;
//   static std::expected<T, Error> read(Reader&);
//   static void write(Writer&, const T&);
template <class T>
struct Codec;

template <>
struct Codec<std::uint64_t> {
  using value_type = std::uint64_t;
  static std::expected<std::uint64_t, Error> read(Reader& r) {
    return read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64");
  }
  static void write(Writer& w, std::uint64_t v) { w.unsigned_integer(v); }
};

template <>
struct Codec<std::uint32_t> {
  using value_type = std::uint32_t;
  static std::expected<std::uint32_t, Error> read(Reader& r) {
    auto v = read_unsigned(r, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::uint32_t>(*v);
  }
  static void write(Writer& w, std::uint32_t v) { w.unsigned_integer(v); }
};

template <>
struct Codec<bool> {
  using value_type = bool;
  static std::expected<bool, Error> read(Reader& r) { return read_bool(r); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  using value_type = std::string;
  static std::expected<std::string, Error> read(Reader& r) { return read_string_value(r); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<double> {
  using value_type = double;
  static std::expected<double, Error> read(Reader& r) { return read_double(r); }
  static void write(Writer& w, double v) { w.floating(v); }
};

template <>
struct Codec<Value> {
  using value_type = Value;
  static std::expected<Value, Error> read(Reader& r) { return r.read_value(); }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// null is absent; anything else is read as T. Absent is written as null.
template <class T>
struct Codec<std::optional<T>> {
  using value_type = std::optional<T>;
  static std::expected<std::optional<T>, Error> read(Reader& r) {
    if (r.peek_past_whitespace() == 'n') {
      r.advance();
      if (auto rest = r.read_word_rest("ull"); !rest) return std::unexpected(std::move(rest.error()));
      return std::optional<T>();
    }
    auto v = Codec<T>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  using value_type = std::vector<T>;
  static std::expected<std::vector<T>, Error> read(Reader& r) {
    std::vector<T> out;
    auto status = read_sequence(r, [&](Reader& element) -> std::expected<void, Error> {
      auto v = Codec<T>::read(element);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
      return {};
    });
    if (!status) return std::unexpected(std::move(status.error()));
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& element : v) Codec<T>::write(w, element);
    w.end_array();
  }
};

// An ordered set read from an array: repeated elements are kept once.
template <class T>
struct Codec<std::set<T>> {
  using value_type = std::set<T>;
  static std::expected<std::set<T>, Error> read(Reader& r) {
    std::set<T> out;
    auto status = read_sequence(r, [&](Reader& element) -> std::expected<void, Error> {
      auto v = Codec<T>::read(element);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert(std::move(*v));
      return {};
    });
    if (!status) return std::unexpected(std::move(status.error()));
    return out;
  }
  static void write(Writer& w, const std::set<T>& v) {
    w.begin_array();
    for (const T& element : v) Codec<T>::write(w, element);
    w.end_array();
  }
};

// ---------------------------------------------------------------- records

template <class R>
struct Field {
  std::string_view name;
  bool required = true;
  std::expected<void, Error> (*read)(Reader&, R&) = nullptr;
  void (*write)(Writer&, const R&) = nullptr;
  bool (*omitted)(const R&) = nullptr;  // true: the writer leaves the field out; nullptr: always written
};

enum class Omit : std::uint8_t {
  never,         // always written (an absent optional as null)
  when_absent,   // an empty std::optional is left out
  when_default,  // a number, text or enumeration equal to its value-initialised one (0, "", false) is left out
};

struct FieldOptions {
  bool required = true;
  Omit omit = Omit::never;
};

enum class UnknownFields : std::uint8_t { refuse, skip };

template <class R>
struct RecordSpec {
  using record_type = R;
  std::string_view name;              // "Occurrence"
  std::span<const Field<R>> fields;   // at most 64, in declaration order
  UnknownFields unknown_fields = UnknownFields::refuse;
  std::string_view kind = "struct";   // "struct variant" for the content of an enumeration's variant
};

namespace detail {

template <class M>
using member_traits = meta::MemberTraits<M>;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <auto Member, class C>
std::expected<void, Error> read_member(Reader& reader, typename member_traits<decltype(Member)>::record& record) {
  auto v = C::read(reader);
  if (!v) return std::unexpected(std::move(v.error()));
  record.*Member = std::move(*v);
  return {};
}

template <auto Member, class C>
void write_member(Writer& writer, const typename member_traits<decltype(Member)>::record& record) {
  C::write(writer, record.*Member);
}

template <auto Member>
bool member_absent(const typename member_traits<decltype(Member)>::record& record) {
  if constexpr (is_optional<typename member_traits<decltype(Member)>::value>) return !(record.*Member).has_value();
  else return false;
}

template <auto Member>
bool member_is_default(const typename member_traits<decltype(Member)>::record& record) {
  using T = typename member_traits<decltype(Member)>::value;
  // Scalars and texts only: a container's element type may have no ==.
  if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>) {
    return record.*Member == T{};
  } else {
    return false;
  }
}

Error unknown_field(std::string_view key, std::span<const std::string_view> names);

template <class R>
std::expected<void, Error> visit_record_array(Reader& reader, const RecordSpec<R>& spec, R& record) {
  bool first = true;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const Field<R>& field = spec.fields[i];
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      if (!field.required) continue;
      return std::unexpected(
          Error(message::invalid_length(i, text::read_message::record_length_expectation(spec.kind, spec.name,
                                                                                           spec.fields.size()))));
    }
    if (auto status = field.read(reader, record); !status) return status;
  }
  return {};
}

[[noreturn]] void too_many_fields(std::string_view name);

template <class R>
std::expected<void, Error> visit_record_object(Reader& reader, const RecordSpec<R>& spec, R& record) {
  if (spec.fields.size() > 64) too_many_fields(spec.name);
  std::uint64_t seen = 0;  // one bit per field
  bool first = true;
  for (;;) {
    std::string_view key;
    auto more = reader.next_key(first, key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    std::size_t index = 0;
    while (index < spec.fields.size() && spec.fields[index].name != key) ++index;
    if (index == spec.fields.size()) {
      if (spec.unknown_fields == UnknownFields::refuse) {
        std::vector<std::string_view> names;
        for (const Field<R>& field : spec.fields) names.push_back(field.name);
        return std::unexpected(unknown_field(key, names));
      }
      if (auto colon = reader.read_colon(); !colon) return colon;
      if (auto skipped = reader.skip_value(); !skipped) return skipped;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return std::unexpected(Error(message::duplicate_field(spec.fields[index].name)));
    seen |= bit;
    if (auto colon = reader.read_colon(); !colon) return colon;
    if (auto status = spec.fields[index].read(reader, record); !status) return status;
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].required && !(seen & (std::uint64_t{1} << i))) {
      return std::unexpected(Error(message::missing_field(spec.fields[i].name)));
    }
  }
  return {};
}

}  // namespace detail

// A field of a record, read and written by the member type's Codec (or C).
template <auto Member, class C = Codec<typename detail::member_traits<decltype(Member)>::value>>
constexpr Field<typename detail::member_traits<decltype(Member)>::record> field(std::string_view name,
                                                                                FieldOptions options = {}) {
  using R = typename detail::member_traits<decltype(Member)>::record;
  bool (*omitted)(const R&) = nullptr;
  if (options.omit == Omit::when_absent) omitted = &detail::member_absent<Member>;
  if (options.omit == Omit::when_default) omitted = &detail::member_is_default<Member>;
  return Field<R>{name, options.required, &detail::read_member<Member, C>, &detail::write_member<Member, C>, omitted};
}

// Reads the record's fields into `record`, which holds the defaults of the
// fields that are not required.
template <class R>
std::expected<void, Error> read_record_into(Reader& reader, const RecordSpec<R>& spec, R& record) {
  const int c = reader.peek_past_whitespace();
  if (c < 0) return std::unexpected(reader.error_at_next(message::eof_value));
  if (c != '[' && c != '{') {
    return std::unexpected(reader.invalid_type_at_next(text::read_message::record_expectation(spec.kind, spec.name)));
  }
  if (auto nested = reader.enter_nesting(); !nested) return nested;
  reader.advance();
  auto visited = c == '[' ? detail::visit_record_array(reader, spec, record)
                          : detail::visit_record_object(reader, spec, record);
  // The closing bracket is looked for even after a failure: a failure without
  // a position is then reported where the record ends.
  auto closed = c == '[' ? reader.end_array() : reader.end_object();
  reader.leave_nesting();
  if (!visited) return std::unexpected(reader.locate(std::move(visited.error())));
  return closed;
}

template <class R>
std::expected<R, Error> read_record(Reader& reader, const RecordSpec<R>& spec) {
  R record{};
  if (auto status = read_record_into(reader, spec, record); !status) return std::unexpected(std::move(status.error()));
  return record;
}

template <class R>
void write_record(Writer& writer, const R& record, const RecordSpec<R>& spec) {
  writer.begin_object();
  for (const Field<R>& field : spec.fields) {
    if (field.omitted != nullptr && field.omitted(record)) continue;
    writer.key(field.name);
    field.write(writer, record);
  }
  writer.end_object();
}

// The codec of a declared record: template <> struct Codec<Usage> : RecordCodec<usage_record> {};
template <const auto& Spec>
struct RecordCodec {
  using value_type = typename std::remove_cvref_t<decltype(Spec)>::record_type;
  static std::expected<value_type, Error> read(Reader& r) { return read_record(r, Spec); }
  static void write(Writer& w, const value_type& v) { write_record(w, v, Spec); }
};

// ---------------------------------------------------------------- enumerations

// An enumeration whose variants are named by words, written as the word.
struct EnumSpec {
  std::string_view name;                    // "EndReason": "enum EndReason" in type errors
  std::span<const std::string_view> words;  // in declaration order
};

// The variant of an enumeration in its JSON forms: the word as a string, or
// an object whose only key is the word and whose value is the content.
struct VariantTag {
  std::size_t index;  // into EnumSpec::words
  bool in_object;     // the content follows (the colon is consumed); end with end_variant
};

// Reads the word ("unknown variant `{}`, expected {}" for another one).
std::expected<VariantTag, Error> begin_variant(Reader& reader, const EnumSpec& spec);
// After the content of the object form: the closing brace.
std::expected<void, Error> end_variant(Reader& reader);
// A variant without content: the word, or the object form with the value null.
std::expected<std::size_t, Error> read_word(Reader& reader, const EnumSpec& spec);

// The codec of an enumeration of words, E's values being 0, 1, ... in the order of the words.
template <class E, const EnumSpec& Spec>
struct WordCodec {
  using value_type = E;
  static std::expected<E, Error> read(Reader& r) {
    auto index = read_word(r, Spec);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
  }
  static void write(Writer& w, E v) { w.string(Spec.words[static_cast<std::size_t>(v)]); }
};

// ---------------------------------------------------------------- whole texts

// Reads a whole text as one value of the codec's type: whitespace may
// surround it, anything else after it fails with "trailing characters".
template <class C>
std::expected<typename C::value_type, Error> read_text_as(std::string_view text) {
  Reader reader(text);
  auto value = C::read(reader);
  if (!value) return std::unexpected(reader.locate(std::move(value.error())));
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

template <class R>
std::expected<R, Error> read_record_text(std::string_view text, const RecordSpec<R>& spec) {
  Reader reader(text);
  auto record = read_record(reader, spec);
  if (!record) return record;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return record;
}

template <class R>
std::string record_to_text(const R& record, const RecordSpec<R>& spec, FloatStyle style = FloatStyle::plus_exponent) {
  std::string out;
  out.reserve(128);
  Writer writer(out, style);
  write_record(writer, record, spec);
  return out;
}

// ---------------------------------------------------------------- template bodies

template <class Each>
std::expected<void, Error> read_sequence(Reader& reader, Each&& each) {
  const int c = reader.peek_past_whitespace();
  if (c < 0) return std::unexpected(reader.error_at_next(message::eof_value));
  if (c != '[') return std::unexpected(reader.invalid_type_at_next("a sequence"));
  if (auto nested = reader.enter_nesting(); !nested) return nested;
  reader.advance();
  std::expected<void, Error> visited;
  bool first = true;
  for (;;) {
    auto more = reader.next_element(first);
    if (!more) {
      visited = std::unexpected(std::move(more.error()));
      break;
    }
    if (!*more) break;
    visited = each(reader);
    if (!visited) break;
  }
  auto closed = reader.end_array();
  reader.leave_nesting();
  if (!visited) return std::unexpected(reader.locate(std::move(visited.error())));
  return closed;
}

}  // namespace vorn::json
