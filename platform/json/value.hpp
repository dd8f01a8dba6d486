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
// UTF-8 bytes, whatever order they were added in; of members read with the
// same key the last one read is the one kept. A read object keeps its members
// in the order of the text until something observes them (iteration, size,
// look-up, comparison, copying, writing): that first observer puts them in
// order once, so reading stays linear in the size of the text. Observers may
// run on several threads at once; changing a value needs it to oneself, as
// usual.
//
// The representation is compact, since a read document is mostly small
// values: a Value is 16 bytes and holds a text of up to 14 bytes in place; an
// object's member (Key and Value) is 32 bytes. Arrays, objects and longer
// texts keep their content in one block each. A value read by a Reader keeps
// its blocks in an arena shared with the rest of its tree (see storage.hpp),
// and dropping it frees the arena without visiting the tree, as long as no
// part of the tree was reached through the non-const as_array() or
// as_object(). Moving a part out of such a tree is safe: the part keeps the
// arena alive. Copies are always independent of any arena.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/storage.hpp"

namespace vorn::json {

enum class Kind : std::uint8_t { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };

class Reader;
class Value;

// The text of an object's key. Converts to std::string_view; compares by bytes.
class Key {
 public:
  Key() noexcept : word_(0), tail_{}, length_(0), spare_(0) {}
  Key(std::string_view text) : spare_(0) { detail::init_cell(this, text, nullptr); }
  Key(const std::string& text) : Key(std::string_view(text)) {}
  Key(const char* text) : Key(std::string_view(text)) {}
  Key(const Key& other);
  Key(Key&& other) noexcept : spare_(0) {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), 15);
    other.length_ = 0;
    detail::adopt_cell(this);
  }
  Key& operator=(const Key& other);
  Key& operator=(Key&& other) noexcept;
  ~Key() { detail::release_cell(this); }

  std::string_view view() const noexcept { return detail::cell_text(this); }
  operator std::string_view() const noexcept { return view(); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const Key& a, const Key& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Key& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const Key& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Key& a, const Key& b) noexcept { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const Key& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const Key& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const Key& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

 private:
  friend class Reader;

  // A text cell (storage.hpp): a short text in place, or a long text's address.
  union {
    std::uintptr_t word_;
    char head_[8];
  };
  char tail_[6];
  std::uint8_t length_;  // the text's length, or long_text
  std::uint8_t spare_;
};
static_assert(sizeof(Key) == 16);

// The elements of an array, in order. A vector-like container of Values.
class Array {
 public:
  using value_type = Value;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Value&;
  using const_reference = const Value&;
  using iterator = Value*;
  using const_iterator = const Value*;

  Array() noexcept = default;
  Array(std::initializer_list<Value> elements);
  Array(const Array& other);
  Array(Array&& other) noexcept : word_(std::exchange(other.word_, 0)) { adopt(); }
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array() {
    if (word_) release();
  }

  std::size_t size() const noexcept { return word_ ? header()->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  std::size_t capacity() const noexcept { return word_ ? header()->capacity : 0; }
  Value* data() noexcept { return word_ ? reinterpret_cast<Value*>(header() + 1) : nullptr; }
  const Value* data() const noexcept { return word_ ? reinterpret_cast<const Value*>(header() + 1) : nullptr; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept;
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept;
  Value& operator[](std::size_t i) noexcept;
  const Value& operator[](std::size_t i) const noexcept;
  Value& front() noexcept { return (*this)[0]; }
  const Value& front() const noexcept { return (*this)[0]; }
  Value& back() noexcept { return (*this)[size() - 1]; }
  const Value& back() const noexcept { return (*this)[size() - 1]; }

  void reserve(std::size_t capacity);
  void push_back(const Value& element);
  void push_back(Value&& element);
  template <class... Args>
  Value& emplace_back(Args&&... args);
  void pop_back() noexcept;
  void clear() noexcept;

  friend bool operator==(const Array& a, const Array& b);

 private:
  friend class Value;
  friend class Reader;
  detail::BlockHeader* header() const noexcept { return detail::header_of<detail::BlockHeader>(word_); }
  void adopt() noexcept;
  void release() noexcept;
  void mark_mutated() noexcept;
  void grow(std::size_t min_capacity);
  Value& append(Value&& element);
  // Moves `element` into the slot after the last, which has room.
  Value& place_last(Value&& element) noexcept;

  std::uintptr_t word_ = 0;  // block address and owner bit
};

class Object {
 public:
  using Member = std::pair<Key, Value>;
  using const_iterator = const Member*;

  Object() noexcept = default;
  Object(const Object& other);
  Object(Object&& other) noexcept : word_(std::exchange(other.word_, 0)) { adopt(); }
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object() {
    if (word_) release();
  }

  // Builds an object from members in any order; of members with the same key
  // the last one is kept.
  static Object from_members(std::vector<Member> members);

  // Sets `key` to `value`, replacing a value the key already had.
  void insert_or_assign(std::string_view key, Value value);
  bool erase(std::string_view key);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  std::size_t size() const {
    put_in_order();
    return word_ ? header()->size : 0;
  }
  // Repeated keys never make a non-empty object empty: no ordering needed.
  bool empty() const noexcept {
    return !word_ || std::atomic_ref<std::uint32_t>(header()->size).load(std::memory_order_relaxed) == 0;
  }
  const_iterator begin() const {
    put_in_order();
    return members();
  }
  const_iterator end() const;

  friend bool operator==(const Object& a, const Object& b);

 private:
  friend class Value;
  friend class Reader;
  detail::BlockHeader* header() const noexcept { return detail::header_of<detail::BlockHeader>(word_); }
  Member* members() const noexcept { return word_ ? reinterpret_cast<Member*>(header() + 1) : nullptr; }
  // Puts members still in the order they were read in key order, keeping the
  // last of repeated keys.
  void put_in_order() const {
    if (word_ && (std::atomic_ref<std::uint32_t>(header()->capacity).load(std::memory_order_acquire) &
                  (detail::members_unordered | detail::members_ordering)) != 0) {
      order_members();
    }
  }
  void order_members() const;
  std::size_t capacity() const noexcept { return word_ ? header()->capacity & detail::capacity_mask : 0; }
  std::size_t lower_bound(std::string_view key) const noexcept;
  void adopt() noexcept;
  void release() noexcept;
  void mark_mutated() noexcept;

  std::uintptr_t word_ = 0;  // block address and owner bit
};

class Value {
 public:
  Value() noexcept : word_(0), tail_{}, length_(0), kind_(Kind::null) {}
  Value(std::nullptr_t) noexcept : Value() {}
  Value(std::string_view text) : kind_(Kind::string) { detail::init_cell(this, text, nullptr); }
  Value(const std::string& text) : Value(std::string_view(text)) {}
  Value(const char* text) : Value(std::string_view(text)) {}
  Value(Array elements) noexcept : tail_{}, length_(0), kind_(Kind::array) { new (&array_) Array(std::move(elements)); }
  Value(Object members) noexcept : tail_{}, length_(0), kind_(Kind::object) {
    new (&object_) Object(std::move(members));
  }

  Value(const Value& other);
  Value(Value&& other) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Value));
    if (kind_ >= Kind::string) {
      other.kind_ = Kind::null;
      adopt();
    }
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (kind_ >= Kind::string) destroy_heavy();
  }

  static Value boolean(bool b) noexcept {
    Value v;
    v.kind_ = Kind::boolean;
    v.bool_ = b;
    return v;
  }
  static Value unsigned_integer(std::uint64_t n) noexcept {
    Value v;
    v.kind_ = Kind::unsigned_integer;
    v.unsigned_ = n;
    return v;
  }
  // A non-negative integer becomes the unsigned kind.
  static Value signed_integer(std::int64_t n) noexcept {
    if (n >= 0) return unsigned_integer(static_cast<std::uint64_t>(n));
    Value v;
    v.kind_ = Kind::negative_integer;
    v.negative_ = n;
    return v;
  }
  // A non-finite double becomes null: a JSON value never holds one.
  static Value floating(double d) noexcept;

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
  std::string_view as_string() const { return expect(Kind::string), detail::cell_text(this); }
  const Array& as_array() const { return expect(Kind::array), array_; }
  Array& as_array() { return expect(Kind::array), array_.mark_mutated(), array_; }
  const Object& as_object() const { return expect(Kind::object), object_; }
  Object& as_object() { return expect(Kind::object), object_.mark_mutated(), object_; }

  // Same kind and equal content; integers never equal floats, floats compare as floats.
  friend bool operator==(const Value&, const Value&);

 private:
  friend class Reader;
  friend class Array;
  friend class Object;

  void expect(Kind kind) const {
    if (kind_ != kind) wrong_kind(kind);
  }
  [[noreturn]] void wrong_kind(Kind wanted) const;
  void adopt() noexcept;
  void destroy_heavy() noexcept;
  // Leaves this value null without releasing what it held: for a bitwise move.
  void forget() noexcept { kind_ = Kind::null; }
  // Sets the kind and first word, whatever the value held (the reader's writer
  // of scalars, and of arrays and objects by their block).
  void set_scalar(Kind kind, std::uint64_t word) noexcept {
    word_ = word;
    kind_ = kind;
  }

  union {
    std::uintptr_t word_;  // a long text's or a block's address and owner bit
    bool bool_;
    std::uint64_t unsigned_;
    std::int64_t negative_;
    double double_;
    Array array_;
    Object object_;
  };
  char tail_[6];         // with the first word, the bytes of a short text
  std::uint8_t length_;  // a text's length, or long_text
  Kind kind_;
};
static_assert(sizeof(Value) == 16);
static_assert(sizeof(Object::Member) == 32);

inline Array::iterator Array::end() noexcept { return data() + size(); }
inline Array::const_iterator Array::end() const noexcept { return data() + size(); }
inline Value& Array::operator[](std::size_t i) noexcept { return data()[i]; }
inline const Value& Array::operator[](std::size_t i) const noexcept { return data()[i]; }
inline Object::const_iterator Object::end() const {
  put_in_order();
  return word_ ? members() + header()->size : nullptr;
}

template <class... Args>
Value& Array::emplace_back(Args&&... args) {
  return append(Value(std::forward<Args>(args)...));
}

// The JSON array of a byte string: one unsigned integer from 0 to 255 per byte.
Value bytes_to_json_array(std::string_view bytes);

// The JSON string holding a text.
inline Value json_text_value(std::string_view text) { return Value(text); }

}  // namespace vorn::json
