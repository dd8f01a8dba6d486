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
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::json {

enum class Kind : std::uint8_t { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };

class Reader;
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
  friend class Reader;
  // Takes members already in ascending key order with unique keys.
  static Object adopt_ordered(std::vector<Member> members) {
    Object object;
    object.members_ = std::move(members);
    return object;
  }

  std::vector<Member> members_;  // ascending by key bytes, keys unique
};

class Value {
 public:
  Value() noexcept : kind_(Kind::null), scalar_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}
  Value(std::string text) : kind_(Kind::string) { new (&string_) std::string(std::move(text)); }
  Value(std::string_view text) : kind_(Kind::string) { new (&string_) std::string(text); }
  Value(const char* text) : kind_(Kind::string) { new (&string_) std::string(text); }
  Value(Array elements) : kind_(Kind::array) { new (&array_) Array(std::move(elements)); }
  Value(Object members) : kind_(Kind::object) { new (&object_) Object(std::move(members)); }

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_) {
    if (kind_ < Kind::string) scalar_ = other.scalar_;
    else move_heavy_from(std::move(other));
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (kind_ >= Kind::string) destroy_heavy();
  }

  static Value boolean(bool b) {
    Value v;
    v.kind_ = Kind::boolean;
    v.bool_ = b;
    return v;
  }
  static Value unsigned_integer(std::uint64_t n) {
    Value v;
    v.kind_ = Kind::unsigned_integer;
    v.unsigned_ = n;
    return v;
  }
  // A non-negative integer becomes the unsigned kind.
  static Value signed_integer(std::int64_t n) {
    if (n >= 0) return unsigned_integer(static_cast<std::uint64_t>(n));
    Value v;
    v.kind_ = Kind::negative_integer;
    v.negative_ = n;
    return v;
  }
  // A non-finite double becomes null: a JSON value never holds one.
  static Value floating(double d);

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::null; }
  bool is_bool() const noexcept { return kind_ == Kind::boolean; }
  bool is_string() const noexcept { return kind_ == Kind::string; }
  bool is_array() const noexcept { return kind_ == Kind::array; }
  bool is_object() const noexcept { return kind_ == Kind::object; }
  bool is_number() const noexcept {
    return kind_ == Kind::unsigned_integer || kind_ == Kind::negative_integer || kind_ == Kind::floating;
  }

  // Accessors for a value known to be of the kind (checked: a wrong kind throws std::logic_error).
  bool as_bool() const { return expect(Kind::boolean), bool_; }
  std::uint64_t as_unsigned() const { return expect(Kind::unsigned_integer), unsigned_; }
  std::int64_t as_negative() const { return expect(Kind::negative_integer), negative_; }
  double as_double() const { return expect(Kind::floating), double_; }
  const std::string& as_string() const { return expect(Kind::string), string_; }
  std::string& as_string() { return expect(Kind::string), string_; }
  const Array& as_array() const { return expect(Kind::array), array_; }
  Array& as_array() { return expect(Kind::array), array_; }
  const Object& as_object() const { return expect(Kind::object), object_; }
  Object& as_object() { return expect(Kind::object), object_; }

  // Same kind and equal content; integers never equal floats, floats compare as floats.
  friend bool operator==(const Value&, const Value&);

 private:
  void expect(Kind kind) const {
    if (kind_ != kind) wrong_kind(kind);
  }
  [[noreturn]] void wrong_kind(Kind wanted) const;
  void move_heavy_from(Value&& other) noexcept;
  void destroy_heavy() noexcept;

  Kind kind_;
  union {
    std::uint64_t scalar_;  // the bits of whichever number or boolean is held
    bool bool_;
    std::uint64_t unsigned_;
    std::int64_t negative_;
    double double_;
    std::string string_;
    Array array_;
    Object object_;
  };
};

// The JSON array of a byte string: one unsigned integer from 0 to 255 per byte.
Value bytes_to_json_array(std::string_view bytes);

// The JSON string holding a text.
inline Value json_text_value(std::string_view text) { return Value(text); }

}  // namespace vorn::json
