#pragma once
// A JSON value: null, a boolean, a number of one of three kinds, a string, an
// array or an object.
//
// The three number kinds are kept apart everywhere: an unsigned 64-bit
// integer (every non-negative integer), a negative integer within the signed
// 64-bit range, and a finite double. The integer 1 and the float 1.0 are
// different values. A value never holds NaN or an infinity.
//
// An object holds each key once, its members in ascending order of the key's
// UTF-8 bytes, whatever order they were added in.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::json {

enum class Kind : std::uint8_t { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };

class Value;
using Array = std::vector<Value>;

class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;

  // Builds an object from members in any order; of members with the same key
  // the last one is kept.
  static Object from_members(std::vector<Member> members);

  // Sets `key` to `value`, replacing a value the key already had.
  void insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator end() const noexcept { return members_.end(); }

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;  // ascending by key bytes, keys unique
};

class Value {
 public:
  Value() noexcept = default;  // null
  Value(std::nullptr_t) noexcept {}
  Value(std::string text) : data_(std::move(text)) {}
  Value(std::string_view text) : data_(std::string(text)) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(Array elements) : data_(std::move(elements)) {}
  Value(Object members) : data_(std::move(members)) {}

  static Value boolean(bool b) { return Value(Tag{}, b); }
  static Value unsigned_integer(std::uint64_t n) { return Value(Tag{}, n); }
  // A non-negative integer becomes the unsigned kind.
  static Value signed_integer(std::int64_t n) {
    return n >= 0 ? Value(Tag{}, static_cast<std::uint64_t>(n)) : Value(Tag{}, n);
  }
  // A non-finite double becomes null: a JSON value never holds one.
  static Value floating(double d);

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }
  bool is_number() const noexcept {
    return kind() == Kind::unsigned_integer || kind() == Kind::negative_integer || kind() == Kind::floating;
  }

  // Accessors for a value known to be of the kind (checked: a wrong kind throws).
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Same kind and equal content; integers never equal floats, floats compare as floats.
  friend bool operator==(const Value&, const Value&);

 private:
  struct Tag {};
  template <class T>
  Value(Tag, T v) : data_(v) {}

  // The alternatives are in the order of Kind.
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

// The JSON array of a byte string: one unsigned integer from 0 to 255 per byte.
Value bytes_to_json_array(std::string_view bytes);

// The JSON string holding a text.
inline Value json_text_value(std::string_view text) { return Value(text); }

}  // namespace vorn::json
