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
//   - the key; `.alias("otherKey")` adds a spelling that is read, never
//     written (two at most);
//   - the codec, when the member type's own (`CodecFor`) is not the one, as
//     the second template argument (`Usize`, `FilePath`, `Optional<Usize>`);
//   - presence: by default a key may be absent and the member keeps its
//     initialiser (std::optional members stay empty); `.required()` reports
//     its absence as "missing field `{}`" (and a positional array that ends
//     before it as "invalid length {position}, expected struct {Name} with {N}
//     elements", "1 element" for one); `.required_in_array()` is absent-able
//     by key but required in the positional form;
//   - a check of the value beyond its type, `.checked_with(function)`, which
//     may adjust the value or refuse it with a message of its own; a refusal
//     is marked like any failure of the value (its span, the key path);
//   - write-back: every key is written, std::optional ones only when present;
//     `.omit_when_empty()` or `.omit_when(predicate)` leave a key out.
// The record gives its type name ("struct LogConfig" in messages) and whether
// it refuses unknown keys ("unknown field `{}`, expected {its keys}") or skips
// them. `.starting_from(function)` makes every field start from a computed
// record instead of the struct's initialisers; `.finishing_with(check)` runs
// a check (which may adjust the record) once all keys are read;
// `.keyed_only()` refuses the positional form, so an array fails as any other
// value that is not a table.
//
// Reading, both paths: a table is read key by key in ascending byte order; a
// key matched twice (through an alias) fails with "duplicate field `{}`"
// before its value is read; a failing value ends the read with the key put in
// front of the key path; after the last key the first absent required field
// in declaration order is reported. An array is read by position; elements
// beyond the last field are ignored on the document path and refused on the
// table path ("invalid length {length}, expected fewer elements in array").
// Any other value fails with "invalid type: {found}, expected struct {Name}".
// A value given for a member replaces its start value whole: a nested record
// starts from its own start values, a list or a map from empty.
//
// What a declaration costs to compile: each field becomes a few small
// functions (its member read in place from either path, left out or written
// back) stored as pointers, and every record is read and written by one loop
// compiled once in record.cpp, which sees the struct only through them.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorn-core/src/config/engine/codec.hpp"

namespace vorn::core::config::engine {

enum class UnknownKeys { skip, refuse };

enum class Presence {
  optional,           // absent: the member keeps its start value
  required,           // absent: "missing field", or "invalid length" in an array
  required_in_array,  // absent by key: as optional; missing in an array: "invalid length"
};

// One key of a record, with the reading and writing of its member. The
// functions see the record as untyped storage; each is generated for its
// field by `field<>` and restores the types it knows.
struct FieldSlot {
  // An untyped function pointer: the value check or the omit predicate of a
  // field, which the field's own functions convert back to its real type.
  using Hook = void (*)();
  // A key has at most two other spellings.
  static constexpr std::size_t max_aliases = 2;

  std::string_view key;
  std::array<std::string_view, max_aliases> aliases{};
  std::size_t alias_count = 0;
  Presence presence = Presence::optional;
  // The member read in place on either path.
  Read<void> (*read_text)(void* record, const TextNode& node) = nullptr;
  Read<void> (*read_value)(void* record, const ValueNode& node) = nullptr;
  // The member's check once read; null when it has none.
  Read<void> (*run_check)(void* record, Hook check) = nullptr;
  Hook check = nullptr;  // Read<void> (*)(V&)
  // Whether the codec leaves the member's key out (an empty optional); null
  // when it never does.
  bool (*absent)(const void* record) = nullptr;
  // The declared rule for leaving the key out; null when there is none.
  bool (*run_omit)(const void* record, Hook omit) = nullptr;
  Hook omit = nullptr;  // bool (*)(const V&)
  // Writes the member's value into its key's slot.
  Written (*write)(const void* record, toml::Value& out) = nullptr;

  // Reads the member, then runs its check.
  Read<void> read(void* record, const TextNode& node) const;
  Read<void> read(void* record, const ValueNode& node) const;
  // Whether the write-back leaves the key out.
  bool left_out(const void* record) const;
  std::span<const std::string_view> alias_keys() const { return {aliases.data(), alias_count}; }
};

// A field of a record of type T.
template <typename T>
struct Field : FieldSlot {};

// A record as the generic reader and writer see it (record.cpp): its name,
// its fields, whether it refuses unknown keys, and the two steps that know
// its type (setting it to its start values and its closing check).
class RecordTable {
 public:
  std::string_view name() const { return name_; }
  // "struct {Name}"
  std::string expectation() const;
  // "struct {Name} with {N} elements" ("1 element")
  std::string length_expectation() const;
  // The declared keys, in order.
  std::span<const std::string_view> keys() const { return keys_; }
  UnknownKeys unknown_keys() const { return unknown_; }
  // Whether an array is read as the fields in declaration order.
  bool takes_positional_form() const { return !keyed_only_; }

  // The key matcher: the field index of a key (its aliases included); for
  // any other key the ignore index (the number of keys) when the record skips
  // unknown keys, else "unknown field `{}`, expected {keys}".
  Read<std::size_t> field_index(std::string_view key) const;

 protected:
  RecordTable(std::string_view name, UnknownKeys unknown);
  ~RecordTable();
  RecordTable(const RecordTable&);
  RecordTable& operator=(const RecordTable&);
  // Declares the next field.
  void add(const FieldSlot& field);

  // Reads a table or an array into the record: starts it from its start
  // values, reads the keys or positions, runs the closing check.
  Read<void> read_record(void* record, const TextNode& node) const;
  Read<void> read_record(void* record, const ValueNode& node) const;
  // Writes the record as a table of its keys, in declaration order; the
  // first failing key ends the write.
  Written write_record(const void* record, toml::Value& out) const;

  void (*restart_)(const RecordTable& self, void* record) = nullptr;
  Read<void> (*finish_)(const RecordTable& self, void* record) = nullptr;
  bool keyed_only_ = false;

 private:
  template <typename Node>
  Read<void> read_node(void* record, const Node& node) const;
  template <typename Node>
  Read<void> read_table(void* record, const Node& node) const;
  template <typename Node>
  Read<void> read_array(void* record, const Node& node) const;

  std::string_view name_;
  UnknownKeys unknown_;
  std::vector<FieldSlot> fields_;
  std::vector<std::string_view> keys_;
};

template <typename T>
class Record : public RecordTable {
 public:
  Record(std::string_view name, UnknownKeys unknown, std::initializer_list<Field<T>> fields)
      : RecordTable(name, unknown) {
    for (const Field<T>& field : fields) add(field);
    restart_ = &Record::restart;
    finish_ = &Record::finish;
  }

  Record starting_from(T (*start)()) const {
    Record copy = *this;
    copy.start_ = start;
    return copy;
  }
  Record finishing_with(Read<void> (*check)(T&)) const {
    Record copy = *this;
    copy.check_ = check;
    return copy;
  }
  Record keyed_only() const {
    Record copy = *this;
    copy.keyed_only_ = true;
    return copy;
  }

  // A fresh record with every field at its start value.
  T start() const { return start_ != nullptr ? start_() : T{}; }

  Read<void> read_into(const TextNode& node, T& out) const { return read_record(&out, node); }
  Read<void> read_into(const ValueNode& node, T& out) const { return read_record(&out, node); }
  Written write(const T& value, toml::Value& out) const { return write_record(&value, out); }

 private:
  static void restart(const RecordTable& self, void* record) {
    *static_cast<T*>(record) = static_cast<const Record&>(self).start();
  }
  static Read<void> finish(const RecordTable& self, void* record) {
    const auto check = static_cast<const Record&>(self).check_;
    if (check == nullptr) return {};
    return check(*static_cast<T*>(record));
  }

  T (*start_)() = nullptr;
  Read<void> (*check_)(T&) = nullptr;
};

namespace detail {

template <auto Member>
using member_class = typename MemberTraits<decltype(Member)>::record;
template <auto Member>
using member_value = typename MemberTraits<decltype(Member)>::value;

template <auto Member>
member_value<Member>& member_of(void* record) {
  return static_cast<member_class<Member>*>(record)->*Member;
}
template <auto Member>
const member_value<Member>& member_of(const void* record) {
  return static_cast<const member_class<Member>*>(record)->*Member;
}

template <auto Member, typename C, typename Node>
Read<void> read_member(void* record, const Node& node) {
  return C::read_into(node, member_of<Member>(record));
}

template <auto Member>
Read<void> check_member(void* record, FieldSlot::Hook check) {
  return reinterpret_cast<Read<void> (*)(member_value<Member>&)>(check)(member_of<Member>(record));
}

template <auto Member, typename C>
bool member_absent(const void* record) {
  return C::absent(member_of<Member>(record));
}

template <auto Member>
bool member_omitted(const void* record, FieldSlot::Hook omit) {
  return reinterpret_cast<bool (*)(const member_value<Member>&)>(omit)(member_of<Member>(record));
}

template <auto Member, typename C>
Written write_member(const void* record, toml::Value& out) {
  return C::write(member_of<Member>(record), out);
}

template <typename V>
bool is_empty(const V& value) {
  return value.empty();
}

// A field declared with more aliases than a key may have.
[[noreturn]] void too_many_aliases(std::string_view key);

}  // namespace detail

// The declaration of one field; converts to Field<T>.
template <auto Member, Codec C>
class FieldSpec {
 public:
  using Class = detail::member_class<Member>;
  using V = detail::member_value<Member>;
  static_assert(std::is_same_v<V, typename C::value_type>, "the codec does not read the member's type");

  explicit FieldSpec(std::string_view key) { slot_.key = key; }

  FieldSpec alias(std::string_view key) const {
    if (slot_.alias_count == FieldSlot::max_aliases) detail::too_many_aliases(slot_.key);
    FieldSpec copy = *this;
    copy.slot_.aliases[copy.slot_.alias_count++] = key;
    return copy;
  }
  FieldSpec required() const { return with_presence(Presence::required); }
  FieldSpec required_in_array() const { return with_presence(Presence::required_in_array); }
  FieldSpec omit_when(bool (*predicate)(const V&)) const {
    FieldSpec copy = *this;
    copy.slot_.omit = reinterpret_cast<FieldSlot::Hook>(predicate);
    copy.slot_.run_omit = &detail::member_omitted<Member>;
    return copy;
  }
  FieldSpec omit_when_empty() const { return omit_when(&detail::is_empty<V>); }
  FieldSpec checked_with(Read<void> (*check)(V&)) const {
    FieldSpec copy = *this;
    copy.slot_.check = reinterpret_cast<FieldSlot::Hook>(check);
    copy.slot_.run_check = &detail::check_member<Member>;
    return copy;
  }

  operator Field<Class>() const {
    Field<Class> field;
    static_cast<FieldSlot&>(field) = slot_;
    field.read_text = &detail::read_member<Member, C, TextNode>;
    field.read_value = &detail::read_member<Member, C, ValueNode>;
    if constexpr (requires(const V& value) { C::absent(value); }) field.absent = &detail::member_absent<Member, C>;
    field.write = &detail::write_member<Member, C>;
    return field;
  }

 private:
  FieldSpec with_presence(Presence presence) const {
    FieldSpec copy = *this;
    copy.slot_.presence = presence;
    return copy;
  }

  FieldSlot slot_;
};

// A field of a record: the member, and its codec when not the member type's.
template <auto Member, typename C = codec_for_t<detail::member_value<Member>>>
FieldSpec<Member, C> field(std::string_view key) {
  return FieldSpec<Member, C>(key);
}

template <typename T>
concept HasRecord = requires { record_of(Tag<T>{}); };

template <HasRecord T>
struct RecordCodec {
  using value_type = T;
  template <typename Node>
  static Read<void> read_into(const Node& node, T& out) {
    return record_of(Tag<T>{}).read_into(node, out);
  }
  static Written write(const T& value, toml::Value& out) { return record_of(Tag<T>{}).write(value, out); }
};

template <HasRecord T>
struct CodecFor<T> {
  using type = RecordCodec<T>;
};

}  // namespace vorn::core::config::engine
