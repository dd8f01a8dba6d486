#pragma once
// Records: configuration tables read into C++ structs by one generic reader,
// on both paths, from a table of their keys; and written back from the same
// table.
//
// Declaring one (in the namespace of the struct, usually in its .cpp):
//
//   struct LogConfig {
//     std::uint64_t max_sessions = 7;      // the defaults of absent keys are
//     std::uint64_t max_size_mb = 0;       // the struct's own initialisers
//     std::uint64_t max_age_days = 0;
//     std::uint64_t keep_rotated = 3;
//   };
//
//   const engine::Record<LogConfig>& record_of(engine::Tag<LogConfig>) {
//     using engine::field;
//     static const engine::Record<LogConfig> record{
//         "LogConfig", engine::UnknownKeys::skip,
//         {
//             field<&LogConfig::max_sessions, engine::Usize>("max_sessions"),
//             field<&LogConfig::max_size_mb>("max_size_mb"),
//             field<&LogConfig::max_age_days>("max_age_days"),
//             field<&LogConfig::keep_rotated, engine::Usize>("keep_rotated"),
//         }};
//     return record;
//   }
//
// and its header declares `const engine::Record<LogConfig>& record_of(engine::Tag<LogConfig>);`
// so that fields of type LogConfig (and std::optional<LogConfig>, lists and
// maps of it) find it.
//
// The table gives, in declaration order (which is the field index, the order
// of the positional form and of the write-back):
//   - the key; `.alias("otherKey")` adds a spelling that is read, never written;
//   - the codec, when the member type's own (`CodecFor`) is not the one, as
//     the second template argument (`Usize`, `FilePath`, `Optional<Usize>`);
//   - presence: by default a key may be absent and the member keeps its
//     initialiser (std::optional members stay empty); `.required()` reports
//     its absence as "missing field `{}`" (and a positional array that ends
//     before it as "invalid length {position}, expected struct {Name} with {N}
//     elements"); `.required_in_array()` is absent-able by key but required
//     in the positional form;
//   - a check of the value beyond its type, `.checked_with(function)`, which
//     may adjust the value or refuse it with a message of its own; a refusal
//     is marked like any failure of the value (its span, the key path);
//   - write-back: every key is written, std::optional ones only when present;
//     `.omit_when_empty()` or `.omit_when(predicate)` leave a key out.
// The record gives its type name ("struct LogConfig" in messages) and whether
// it refuses unknown keys ("unknown field `{}`, expected {its keys}") or skips
// them. `.starting_from(function)` makes every field start from a computed
// record instead of the struct's initialisers; `.finishing_with(check)` runs
// a check (which may adjust the record) once all keys are read.
//
// Reading, both paths: a table is read key by key in ascending byte order; a
// key matched twice (through an alias) fails with "duplicate field `{}`"
// before its value is read; a failing value ends the read with the key put in
// front of the key path; after the last key the first absent required field
// in declaration order is reported. An array is read by position; elements
// beyond the last field are ignored on the document path and refused on the
// table path ("invalid length {length}, expected fewer elements in array").
// Any other value fails with "invalid type: {found}, expected struct {Name}".

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vorn-core/src/config/engine/access.hpp"
#include "vorn-core/src/config/engine/codec.hpp"
#include "vorn-core/src/config/engine/enumeration.hpp"
#include "vorn-core/src/config/engine/messages.hpp"
#include "vorn-core/src/config/engine/scalars.hpp"

namespace vorn::core::config::engine {

enum class UnknownKeys { skip, refuse };

enum class Presence {
  optional,           // absent: the member keeps its start value
  required,           // absent: "missing field", or "invalid length" in an array
  required_in_array,  // absent by key: as optional; missing in an array: "invalid length"
};

// One key of a record, with the reading and writing of its member.
template <typename T>
struct Field {
  std::string_view key;
  std::vector<std::string_view> aliases;
  Presence presence = Presence::optional;
  std::function<Read<void>(T&, const TextNode&)> read_text;
  std::function<Read<void>(T&, const ValueNode&)> read_value;
  // Writes the member under its key, unless its key is left out.
  std::function<Written(const T&, toml::Table&)> write;

  Read<void> read(T& out, const TextNode& node) const { return read_text(out, node); }
  Read<void> read(T& out, const ValueNode& node) const { return read_value(out, node); }
};

// The declaration of one field; converts to Field<T>.
template <auto Member, Codec C>
class FieldSpec {
 public:
  using Class = typename MemberTraits<decltype(Member)>::record;
  using V = typename MemberTraits<decltype(Member)>::value;
  static_assert(std::is_same_v<V, typename C::value_type>, "the codec does not read the member's type");

  explicit FieldSpec(std::string_view key) : key_(key) {}

  FieldSpec alias(std::string_view key) const {
    FieldSpec copy = *this;
    copy.aliases_.push_back(key);
    return copy;
  }
  FieldSpec required() const { return with_presence(Presence::required); }
  FieldSpec required_in_array() const { return with_presence(Presence::required_in_array); }
  FieldSpec omit_when(bool (*predicate)(const V&)) const {
    FieldSpec copy = *this;
    copy.omit_ = predicate;
    return copy;
  }
  FieldSpec omit_when_empty() const {
    return omit_when([](const V& value) { return value.empty(); });
  }
  FieldSpec checked_with(Read<void> (*check)(V&)) const {
    FieldSpec copy = *this;
    copy.check_ = check;
    return copy;
  }

  operator Field<Class>() const {
    auto read = [check = check_](Class& out, const auto& node) -> Read<void> {
      auto value = C::read(node);
      if (!value) return std::unexpected(std::move(value.error()));
      if (check != nullptr) {
        auto checked = check(*value);
        if (!checked) return checked;
      }
      out.*Member = std::move(*value);
      return {};
    };
    bool (*omit)(const V&) = omit_;
    return Field<Class>{key_,
                        aliases_,
                        presence_,
                        [read](Class& out, const TextNode& node) { return read(out, node); },
                        [read](Class& out, const ValueNode& node) { return read(out, node); },
                        [omit, key = key_](const Class& in, toml::Table& table) -> Written {
                          const V& value = in.*Member;
                          if ((omit != nullptr && omit(value)) || is_absent<C>(value)) return {};
                          return C::write(value, table[std::string(key)]);
                        }};
  }

 private:
  FieldSpec with_presence(Presence presence) const {
    FieldSpec copy = *this;
    copy.presence_ = presence;
    return copy;
  }

  std::string_view key_;
  std::vector<std::string_view> aliases_;
  Presence presence_ = Presence::optional;
  bool (*omit_)(const V&) = nullptr;
  Read<void> (*check_)(V&) = nullptr;
};

// A field of a record: the member, and its codec when not the member type's.
template <auto Member, typename C = codec_for_t<typename MemberTraits<decltype(Member)>::value>>
FieldSpec<Member, C> field(std::string_view key) {
  return FieldSpec<Member, C>(key);
}

template <typename T>
class Record {
 public:
  Record(std::string_view name, UnknownKeys unknown, std::initializer_list<Field<T>> fields)
      : name_(name), unknown_(unknown), fields_(fields) {
    for (const Field<T>& field : fields_) keys_.push_back(field.key);
  }

  Record starting_from(std::function<T()> start) const {
    Record copy = *this;
    copy.start_ = std::move(start);
    return copy;
  }
  Record finishing_with(std::function<Read<void>(T&)> finish) const {
    Record copy = *this;
    copy.finish_ = std::move(finish);
    return copy;
  }

  std::string_view name() const { return name_; }
  // "struct {Name}"
  std::string expectation() const { return fmt::format("struct {}", name_); }
  // "struct {Name} with {N} elements"
  std::string length_expectation() const { return fmt::format("struct {} with {} elements", name_, fields_.size()); }
  // The declared keys, in order.
  std::span<const std::string_view> keys() const { return keys_; }
  std::span<const Field<T>> fields() const { return fields_; }
  UnknownKeys unknown_keys() const { return unknown_; }

  // The key matcher: the field index of a key (its aliases included); for
  // any other key the ignore index (the number of keys) when the record skips
  // unknown keys, else "unknown field `{}`, expected {keys}".
  Read<std::size_t> field_index(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == key) return i;
      for (std::string_view alias : fields_[i].aliases) {
        if (alias == key) return i;
      }
    }
    if (unknown_ == UnknownKeys::skip) return fields_.size();
    return std::unexpected(toml::reader_unknown_field_error(key, keys_));
  }

  // A fresh record with every field at its start value.
  T start() const { return start_ ? start_() : T{}; }

  template <typename Node>
  Read<T> read(const Node& node) const {
    if (node.shape() == Shape::table) return read_table(node);
    if (node.shape() == Shape::array) return read_array(node);
    return std::unexpected(invalid_type(node, expectation()));
  }

  // Writes the record as a table of its keys, in declaration order; the
  // first failing key ends the write.
  Written write(const T& value, toml::Value& out) const {
    out = toml::Value(toml::Table());
    toml::Table& table = out.as_table();
    for (const Field<T>& field : fields_) {
      Written written = field.write(value, table);
      if (!written) return written;
    }
    return {};
  }

 private:
  template <typename Node>
  Read<T> read_table(const Node& node) const {
    T out = start();
    std::vector<bool> seen(fields_.size(), false);
    TableAccess<Node> access(node);
    while (auto key = access.next_key()) {
      auto index = field_index(*key);
      if (!index) {
        access.pending()->mark_key(index.error());
        return std::unexpected(std::move(index.error()));
      }
      if (*index == fields_.size()) {
        auto skipped = access.skip_value();
        if (!skipped) return std::unexpected(std::move(skipped.error()));
        continue;
      }
      const Field<T>& field = fields_[*index];
      if (seen[*index]) return std::unexpected(toml::reader_duplicate_field_error(field.key));
      seen[*index] = true;
      auto read = access.read_value([&](const Node& value) { return field.read(out, value); });
      if (!read) return std::unexpected(std::move(read.error()));
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::required) {
        return std::unexpected(toml::reader_missing_field_error(fields_[i].key));
      }
    }
    return finish(std::move(out));
  }

  template <typename Node>
  Read<T> read_array(const Node& node) const {
    T out = start();
    SequenceAccess<Node> access(node);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const Field<T>& field = fields_[i];
      auto element = access.read_element([&](const Node& value) -> Read<bool> {
        auto read = field.read(out, value);
        if (!read) return std::unexpected(std::move(read.error()));
        return true;
      });
      if (!element) return std::unexpected(std::move(element.error()));
      if (element->has_value()) continue;
      // The array has ended: the first field that cannot be left out is
      // reported by its position.
      for (std::size_t j = i; j < fields_.size(); ++j) {
        if (fields_[j].presence != Presence::optional) {
          return std::unexpected(toml::reader_invalid_length_error(j, length_expectation()));
        }
      }
      break;
    }
    if (access.remaining() > 0 && node.refuses_surplus()) {
      return std::unexpected(toml::reader_invalid_length_error(access.size(), messages::expect_fewer_elements));
    }
    return finish(std::move(out));
  }

  Read<T> finish(T out) const {
    if (finish_) {
      auto finished = finish_(out);
      if (!finished) return std::unexpected(std::move(finished.error()));
    }
    return out;
  }

  std::string_view name_;
  UnknownKeys unknown_;
  std::vector<Field<T>> fields_;
  std::vector<std::string_view> keys_;
  std::function<T()> start_;
  std::function<Read<void>(T&)> finish_;
};

template <typename T>
concept HasRecord = requires { record_of(Tag<T>{}); };

template <HasRecord T>
struct RecordCodec {
  using value_type = T;
  template <typename Node>
  static Read<T> read(const Node& node) {
    return record_of(Tag<T>{}).read(node);
  }
  static Written write(const T& value, toml::Value& out) { return record_of(Tag<T>{}).write(value, out); }
};

template <HasRecord T>
struct CodecFor<T> {
  using type = RecordCodec<T>;
};

}  // namespace vorn::core::config::engine
