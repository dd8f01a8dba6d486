#include "platform/toml/value.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/toml/describe.hpp"
#include "platform/toml/messages.hpp"

namespace vorn::toml {

namespace {

// The mark of a string kept behind a pointer.
constexpr std::uint8_t kLongText = 0xFF;

const Table& empty_table() {
  static const Table empty;
  return empty;
}

}  // namespace

// -- Array ------------------------------------------------------------------

Array::Array(std::initializer_list<Value> values) {
  reserve(values.size());
  for (const Value& value : values) push_back(value);
}

Array::Array(const Array& other) {
  reserve(other.size());
  for (const Value& value : other) push_back(value);
}

Array& Array::operator=(const Array& other) {
  if (this != &other) *this = Array(other);
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    clear();
    std::free(block_);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

Array::~Array() {
  clear();
  std::free(block_);
}

Value* Array::slot(std::size_t i) { return reinterpret_cast<Value*>(block_ + 1) + i; }

Value& Array::at(std::size_t i) {
  if (i >= size()) throw std::out_of_range("toml::Array::at");
  return data()[i];
}

const Value& Array::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("toml::Array::at");
  return data()[i];
}

void Array::reserve(std::size_t capacity) {
  if (capacity > size()) make_room(capacity - size());
}

void Array::make_room(std::size_t extra) {
  const std::size_t needed = size() + extra;
  const std::size_t capacity = block_ != nullptr ? block_->capacity : 0;
  if (needed <= capacity) return;
  const std::size_t grown = std::max(needed, capacity < 4 ? 4 : capacity * 2);
  // Values move as bytes, so a growing array is moved by the allocator, in
  // place or by remapping its pages where it can.
  void* block = std::realloc(block_, sizeof(Block) + grown * sizeof(Value));
  if (block == nullptr) throw std::bad_alloc();
  const bool fresh = block_ == nullptr;
  block_ = static_cast<Block*>(block);
  if (fresh) block_->size = 0;
  block_->capacity = grown;
}

void Array::clear() {
  for (Value& value : *this) value.~Value();
  if (block_ != nullptr) block_->size = 0;
}

void Array::push_back(const Value& value) { emplace_back(value); }

void Array::push_back(Value&& value) { emplace_back(std::move(value)); }

bool operator==(const Array& a, const Array& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// -- Value ------------------------------------------------------------------

Value::Value(const Datetime& datetime) : kind_(Kind::datetime) { set_pointer(new Datetime(datetime)); }

Value::Value(Table table) : kind_(Kind::table) {
  set_pointer(table.empty() ? nullptr : new Table(std::move(table)));
}

void Value::set_text(std::string_view text) {
  kind_ = Kind::string;
  if (text.size() <= kShortText) {
    std::memcpy(raw_, text.data(), text.size());
    extra_ = static_cast<std::uint8_t>(text.size());
    return;
  }
  void* block = std::malloc(sizeof(LongText) + text.size());
  if (block == nullptr) throw std::bad_alloc();
  auto* long_text = new (block) LongText{text.size()};
  std::memcpy(long_text->data(), text.data(), text.size());
  set_pointer(long_text);
  extra_ = kLongText;
}

std::string_view Value::as_string() const {
  if (extra_ == kLongText) {
    auto* long_text = pointer<LongText>();
    return std::string_view(long_text->data(), long_text->size);
  }
  return std::string_view(reinterpret_cast<const char*>(raw_), extra_);
}

const Table& Value::as_table() const {
  const Table* table = pointer<Table>();
  return table != nullptr ? *table : empty_table();
}

Table& Value::as_table() {
  if (pointer<Table>() == nullptr) set_pointer(new Table());
  return *pointer<Table>();
}

void Value::copy_from(const Value& other) {
  kind_ = other.kind_;
  extra_ = other.extra_;
  switch (other.kind_) {
    case Kind::string: set_text(other.as_string()); return;
    case Kind::datetime: set_pointer(new Datetime(other.as_datetime())); return;
    case Kind::array: new (raw_) Array(other.as_array()); return;
    case Kind::table: {
      const Table* table = other.pointer<Table>();
      set_pointer(table != nullptr ? new Table(*table) : nullptr);
      return;
    }
    case Kind::integer:
    case Kind::floating:
    case Kind::boolean: std::memcpy(raw_, other.raw_, sizeof(raw_)); return;
  }
}

void Value::release() {
  switch (kind_) {
    case Kind::string:
      if (extra_ == kLongText) std::free(pointer());
      return;
    case Kind::datetime: delete pointer<Datetime>(); return;
    case Kind::array: as_array().~Array(); return;
    case Kind::table: delete pointer<Table>(); return;
    case Kind::integer:
    case Kind::floating:
    case Kind::boolean: return;
  }
}

Value::Value(const Value& other) { copy_from(other); }

// What a value holds moves as bytes; the one moved from is left an empty
// table, which owns nothing.
Value::Value(Value&& other) noexcept : extra_(other.extra_), kind_(other.kind_) {
  std::memcpy(raw_, other.raw_, sizeof(raw_));
  other.kind_ = Kind::table;
  other.extra_ = 0;
  other.set_pointer(nullptr);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // `other` may lie inside this value: it is emptied before this lets go of
  // what it held.
  unsigned char raw[kShortText];
  std::memcpy(raw, other.raw_, sizeof(raw));
  const std::uint8_t extra = other.extra_;
  const Kind kind = other.kind_;
  other.kind_ = Kind::table;
  other.extra_ = 0;
  other.set_pointer(nullptr);
  release();
  std::memcpy(raw_, raw, sizeof(raw));
  extra_ = extra;
  kind_ = kind;
  return *this;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::string: return a.as_string() == b.as_string();
    case Value::Kind::integer: return a.as_integer() == b.as_integer();
    case Value::Kind::floating: return a.as_float() == b.as_float();
    case Value::Kind::boolean: return a.as_boolean() == b.as_boolean();
    case Value::Kind::datetime: return a.as_datetime() == b.as_datetime();
    case Value::Kind::array: return a.as_array() == b.as_array();
    case Value::Kind::table: return a.as_table() == b.as_table();
  }
  return false;
}

std::string describe_value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::string: return describe_string(value.as_string());
    case Value::Kind::integer: return describe_integer(value.as_integer());
    case Value::Kind::floating: return describe_float(value.as_float());
    case Value::Kind::boolean: return describe_boolean(value.as_boolean());
    case Value::Kind::datetime: return describe_string(to_string(value.as_datetime()));
    case Value::Kind::array: return std::string(messages::found_sequence);
    case Value::Kind::table: return std::string(messages::found_map);
  }
  return {};
}

}  // namespace vorn::toml
