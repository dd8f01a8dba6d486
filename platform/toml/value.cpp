/*
 * Implements the TOML value tree. A Value holds a short string, a scalar, an Array or a Table in
 * place, or a pointer to a long string, a date-time or a packed chain. A run of one-entry tables
 * and one-element arrays can be packed into a single block of records (pack) and split back one
 * level at a time (unpack). A one-element array of an integer, float or boolean can instead be
 * stored inline as a lone value (make_lone), and the marks byte extra_ carries kPacked and kLone.
 * Arrays and tables move their elements as raw bytes, and tables keep entries sorted by key. The
 * view types read the plain, packed and lone forms alike, so equality and describe_value give the
 * same answer whichever form holds the data.
 */
#include "platform/toml/value.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "platform/toml/describe.hpp"
#include "platform/toml/messages.hpp"

namespace vorn::toml {

namespace {

// The mark of a string kept behind a pointer.
constexpr std::uint8_t kLongText = 0xFF;

}  // namespace

// A packed chain: the value at its end, then one record a level, the
// innermost first, the outermost last. A record is the level's kind and its
// table reader's marks as its last two bytes; a table's record has the key
// of its one entry before them, and the key's size (4 bytes) between. The
// value that owns the block is the level whose record ends at `used`; a view
// may read any level, by where its record ends.
struct detail::Packed {
  std::uint32_t used;      // bytes of records
  std::uint32_t capacity;  // bytes of room for records
  // The innermost value of the chain; it moves with the block as plain bytes when make_room
  // reallocates.
  Value end;

  // The records start right after the header, in the same malloc block; capacity counts only these
  // bytes.
  unsigned char* records() { return reinterpret_cast<unsigned char*>(this + 1); }
  const unsigned char* records() const { return reinterpret_cast<const unsigned char*>(this + 1); }

  // The level whose record ends at `top`.
  Value::Kind kind_at(std::uint32_t top) const { return static_cast<Value::Kind>(records()[top - 2]); }
  std::uint8_t marks_at(std::uint32_t top) const { return records()[top - 1]; }
  // The key's 4-byte size sits just before the kind and marks bytes, and the key text just before
  // the size: a key "ab" in a record ending at 10 has its size at bytes 4..8 and its text at 2..4.
  std::string_view key_at(std::uint32_t top) const {
    std::uint32_t size;
    std::memcpy(&size, records() + top - 6, sizeof(size));
    return std::string_view(reinterpret_cast<const char*>(records()) + top - 6 - size, size);
  }
  // Where the record of the level inside the one at `top` ends: 0 when that
  // level holds the end.
  std::uint32_t inner(std::uint32_t top) const {
    // Example: a table level with key "ab" over an array level that holds the end has used 10.
    // inner(10) = 10 - (2 + 6) = 2, where the array's record ends, and inner(2) = 2 - 2 = 0, the
    // end.
    return top - static_cast<std::uint32_t>(kind_at(top) == Value::Kind::table ? key_at(top).size() + 6 : 2);
  }
};

namespace {

using detail::Packed;

// The bytes one level's record takes: kind and marks, plus the key and its 4-byte size for a
// table.
std::size_t level_bytes(Value::Kind kind, std::string_view key) {
  return kind == Value::Kind::table ? key.size() + 6 : 2;
}

// A block for a chain ending in `end`, with room for `room` bytes of records.
// `end` moves in only once the block is there.
Packed* new_packed(Value&& end, std::size_t room) {
  // Sizes and offsets are kept in 32 bits, so a chain whose records would pass that is refused
  // before anything is allocated.
  if (room > UINT32_MAX) throw std::length_error("toml: key too long");
  void* block = std::malloc(sizeof(Packed) + room);
  if (block == nullptr) throw std::bad_alloc();
  auto* packed = static_cast<Packed*>(block);
  packed->used = 0;
  packed->capacity = static_cast<std::uint32_t>(room);
  new (&packed->end) Value(std::move(end));
  return packed;
}

// Room for `bytes` more of records; the block may move. A failure leaves the
// block as it was.
Packed* make_room(Packed* packed, std::size_t bytes) {
  // Growth takes at least double the capacity, so repeated pack calls on one chain copy the
  // records only a logarithmic number of times.
  if (packed->used + bytes <= packed->capacity) return packed;
  const std::size_t room = std::max<std::size_t>(packed->used + bytes, std::size_t{packed->capacity} * 2);
  if (room > UINT32_MAX) throw std::length_error("toml: key too long");
  // The value at the end moves as bytes, as values do.
  void* moved = std::realloc(static_cast<void*>(packed), sizeof(Packed) + room);
  // realloc leaves the old block in place when it fails, so the caller's pointer is still good
  // after this throw.
  if (moved == nullptr) throw std::bad_alloc();
  packed = static_cast<Packed*>(moved);
  packed->capacity = static_cast<std::uint32_t>(room);
  return packed;
}

// Adds a level outside the outermost, in room made for it.
void add_level(Packed* packed, Value::Kind kind, std::uint8_t marks, std::string_view key) noexcept {
  // The caller must already have made room through make_room or new_packed; nothing here checks
  // capacity, which is why this can be noexcept.
  unsigned char* at = packed->records() + packed->used;
  if (kind == Value::Kind::table) {
    const auto key_size = static_cast<std::uint32_t>(key.size());
    std::memcpy(at, key.data(), key.size());
    std::memcpy(at + key.size(), &key_size, sizeof(key_size));
    at += key.size() + 4;
  }
  at[0] = static_cast<unsigned char>(kind);
  at[1] = marks;
  packed->used += static_cast<std::uint32_t>(level_bytes(kind, key));
}

}  // namespace

// Reallocates a slot block to at least `needed` slots of `slot` bytes after an 8-byte head, taking
// at least double the old count. capacity changes only after realloc succeeds, so a throw leaves
// both the block and the count as they were.
void* detail::grow_slots(void* block, std::size_t slot, std::size_t needed, std::uint32_t& capacity) {
  const std::size_t grown = std::max<std::size_t>(needed, std::size_t{capacity} * 2);
  if (grown > UINT32_MAX) throw std::length_error("toml: too many elements");
  void* moved = std::realloc(block, 8 + grown * slot);
  if (moved == nullptr) throw std::bad_alloc();
  capacity = static_cast<std::uint32_t>(grown);
  return moved;
}

// -- Array ------------------------------------------------------------------

// (The constructors that fill an array delegate, so that the array is made
// before its elements are: a copy that fails then destroys those made.)
Array::Array(std::initializer_list<Value> values) : Array() {
  // reserve makes the one allocation up front, so push_back does not regrow while copying.
  reserve(values.size());
  for (const Value& value : values) push_back(value);
}

Array::Array(const Array& other) : Array() {
  reserve(other.size());
  for (const Value& value : other) push_back(value);
}

Array& Array::operator=(const Array& other) {
  // Copy, then move-assign: a failed copy leaves this array untouched, and an array reached
  // through this one is copied before this is cleared.
  if (this != &other) *this = Array(other);
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    clear();
    slots_ = std::move(other.slots_);
  }
  return *this;
}

Value& Array::at(std::size_t i) {
  if (i >= size()) throw std::out_of_range("toml::Array::at");
  return data()[i];
}

const Value& Array::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("toml::Array::at");
  return data()[i];
}

void Array::reserve(std::size_t capacity) {
  // Only grows: a capacity at or below size() does nothing, and make_room is given the count of
  // extra slots beyond size().
  if (capacity > size()) slots_.make_room(capacity - size());
}

void Array::clear() {
  for (Value& value : *this) value.~Value();
  slots_.set_size(0);
}

void Array::push_back(const Value& value) { emplace_back(value); }

void Array::push_back(Value&& value) { emplace_back(std::move(value)); }

bool operator==(const Array& a, const Array& b) { return ArrayView(a) == ArrayView(b); }

// -- Table ------------------------------------------------------------------

Table::Table(std::initializer_list<std::pair<std::string_view, Value>> entries) : Table() {
  // emplace keeps the first value given for a key, so a later duplicate in the list is dropped.
  for (const auto& [key, value] : entries) emplace(key, value);
}

Table::Table(const Table& other) : Table() {
  // One make_room covers every entry, and each entry is counted as soon as it is built. A throwing
  // key or value copy then leaves a size that counts only finished entries, for the destructor to
  // free. other is already sorted, so no search is needed.
  slots_.make_room(other.size());
  for (const TableEntry& entry : other) {
    new (data() + size()) TableEntry{TableKey(entry.first.view()), entry.second};
    slots_.set_size(size() + 1);
  }
}

Table& Table::operator=(const Table& other) {
  if (this != &other) *this = Table(other);
  return *this;
}

Table& Table::operator=(Table&& other) noexcept {
  if (this != &other) {
    clear();
    slots_ = std::move(other.slots_);
  }
  return *this;
}

// Binary search, which needs the entries sorted by key. It gives the index of the first key not
// less than `key`, or size() when every key is smaller.
std::size_t Table::lower_bound(std::string_view key) const {
  const TableEntry* first = begin();
  return static_cast<std::size_t>(
      std::lower_bound(first, first + size(), key, [](const TableEntry& entry, std::string_view k) { return entry.first < k; }) -
      first);
}

Table::iterator Table::find(std::string_view key) {
  const std::size_t at = lower_bound(key);
  // A hit needs the lower bound to hold exactly `key`. With keys "a" and "c", looking up "b" gives
  // index 1, which holds "c", so the result is end().
  return at < size() && data()[at].first == key ? data() + at : end();
}

Table::const_iterator Table::find(std::string_view key) const {
  const std::size_t at = lower_bound(key);
  return at < size() && data()[at].first == key ? data() + at : end();
}

Value& Table::at(std::string_view key) {
  const iterator found = find(key);
  if (found == end()) throw std::out_of_range("toml::Table::at");
  return found->second;
}

const Value& Table::at(std::string_view key) const {
  const const_iterator found = find(key);
  if (found == end()) throw std::out_of_range("toml::Table::at");
  return found->second;
}

Value& Table::operator[](std::string_view key) { return try_emplace(key).first->second; }

Table::iterator Table::insert_at(std::size_t at, std::string_view key, Value&& value) {
  // What may fail comes before any entry moves: the key (which may view one
  // of this table's), then the room.
  TableKey made(key);
  slots_.make_room(1);
  TableEntry* slot = data() + at;
  // Later entries shift up one slot as raw bytes without running constructors; this relies on
  // entries moving by bytes, as Value's move does.
  std::memmove(static_cast<void*>(slot + 1), static_cast<const void*>(slot), (size() - at) * sizeof(TableEntry));
  new (slot) TableEntry{std::move(made), std::move(value)};
  slots_.set_size(size() + 1);
  return slot;
}

std::pair<Table::iterator, bool> Table::emplace(std::string_view key, Value value) {
  const std::size_t at = lower_bound(key);
  // An existing key keeps its value; the new value is dropped and false is returned.
  if (at < size() && data()[at].first == key) return {data() + at, false};
  return {insert_at(at, key, std::move(value)), true};
}

std::pair<Table::iterator, bool> Table::try_emplace(std::string_view key) { return emplace(key, Value()); }

Table::iterator Table::emplace_hint(const_iterator hint, std::string_view key, Value value) {
  // At the end, after a smaller key: no search.
  if (hint == end() && (empty() || data()[size() - 1].first < key)) return insert_at(size(), key, std::move(value));
  return emplace(key, std::move(value)).first;
}

Table::iterator Table::erase(const_iterator position) {
  const auto at = static_cast<std::size_t>(position - begin());
  TableEntry* slot = data() + at;
  // The entry is destroyed before the later entries slide down over it by bytes; the returned
  // pointer then names the entry that followed it, or end().
  slot->~TableEntry();
  std::memmove(static_cast<void*>(slot), static_cast<const void*>(slot + 1), (size() - at - 1) * sizeof(TableEntry));
  slots_.set_size(size() - 1);
  return slot;
}

std::size_t Table::erase(std::string_view key) {
  const const_iterator found = find(key);
  if (found == end()) return 0;
  erase(found);
  return 1;
}

void Table::clear() {
  for (TableEntry& entry : *this) entry.~TableEntry();
  slots_.set_size(0);
}

// Appends without keeping order; sort_entries has to run before find, lower_bound or emplace rely
// on the binary search.
TableEntry& Table::append_unsorted(std::string_view key, Value&& value) {
  return *insert_at(size(), key, std::move(value));
}

void Table::sort_entries() {
  // Duplicate keys are not merged, and std::sort is not stable, so the order of equal keys is
  // unspecified.
  std::sort(begin(), end(), [](const TableEntry& a, const TableEntry& b) { return a.first < b.first; });
}

// Compares entry by entry in order, so equality depends on both tables being sorted by key.
bool operator==(const Table& a, const Table& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// -- Value ------------------------------------------------------------------

Value::Value(const Datetime& datetime) : kind_(Kind::datetime) { set_pointer(new Datetime(datetime)); }

void Value::set_text(std::string_view text) {
  kind_ = Kind::string;
  // Up to kShortText bytes live in raw_ with their count in extra_. Longer text gets a malloc'd
  // LongText header followed by its bytes, and extra_ is set to kLongText.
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

std::size_t Value::heap_bytes() const {
  switch (kind_) {
    // Counts heap memory only: 0 for inline strings and scalars, and the header plus the bytes for
    // long text.
    case Kind::string: return extra_ == kLongText ? sizeof(LongText) + pointer<LongText>()->size : 0;
    case Kind::datetime: return sizeof(Datetime);
    case Kind::integer:
    case Kind::floating:
    case Kind::boolean: return 0;
    case Kind::array:
    case Kind::table: break;
  }
  // A lone array keeps its element inline. A chain counts its header, all its record capacity
  // (which includes the keys) and the end value.
  if (is_lone()) return 0;
  if (is_packed()) {
    Packed* packed = pointer<Packed>();
    return sizeof(Packed) + packed->capacity + packed->end.heap_bytes();
  }
  std::size_t bytes = 0;
  if (kind_ == Kind::array) {
    const Array& array = held_array();
    // An unpacked array or table counts its slot block, then recurses into the elements, and for a
    // table into each key's text too.
    bytes = array.slots_.block_bytes();
    for (const Value& element : array) bytes += element.heap_bytes();
  } else {
    const Table& table = held_table();
    bytes = table.slots_.block_bytes();
    for (const TableEntry& entry : table) bytes += entry.first.text_.heap_bytes() + entry.second.heap_bytes();
  }
  return bytes;
}

std::string_view Value::as_string() const {
  // extra_ is either kLongText or the inline length.
  if (extra_ == kLongText) {
    auto* long_text = pointer<LongText>();
    return std::string_view(long_text->data(), long_text->size);
  }
  return std::string_view(reinterpret_cast<const char*>(raw_), extra_);
}

void Value::copy_from(const Value& other) {
  // extra_ is copied first so the marks carry over; set_text below rewrites it for strings.
  kind_ = other.kind_;
  extra_ = other.extra_;
  if (other.is_lone()) {
    std::memcpy(raw_, other.raw_, sizeof(raw_));
    return;
  }
  if (other.is_packed()) {
    Packed* from = other.pointer<Packed>();
    // The copy's block is sized exactly to the records in use. The end is copied before the block
    // exists, so a failed copy of the end allocates nothing.
    Packed* copy = new_packed(Value(from->end), from->used);
    std::memcpy(copy->records(), from->records(), from->used);
    copy->used = from->used;
    set_pointer(copy);
    return;
  }
  switch (other.kind_) {
    case Kind::string: set_text(other.as_string()); return;
    case Kind::datetime: set_pointer(new Datetime(other.as_datetime())); return;
    case Kind::array: new (raw_) Array(other.held_array()); return;
    case Kind::table: new (raw_) Table(other.held_table()); return;
    case Kind::integer:
    case Kind::floating:
    case Kind::boolean: std::memcpy(raw_, other.raw_, sizeof(raw_)); return;
  }
}

void Value::release() {
  // Frees what the value owns, but leaves kind_, extra_ and raw_ as they were; the callers here
  // overwrite them next.
  if (is_lone()) return;
  if (is_packed()) {
    Packed* packed = pointer<Packed>();
    // The end is destroyed before its block is freed; the records are plain bytes that need no
    // destruction.
    packed->end.~Value();
    std::free(packed);
    return;
  }
  switch (kind_) {
    case Kind::string:
      if (extra_ == kLongText) std::free(pointer());
      return;
    case Kind::datetime: delete pointer<Datetime>(); return;
    case Kind::array: held_array().~Array(); return;
    case Kind::table: held_table().~Table(); return;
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
  // Copy, then move-assign, so a failed copy leaves this value unchanged and `other` may lie
  // inside it.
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

// Turns the outermost packed level into a real one-entry Table or Array; its content is the rest
// of the chain, which stays packed.
void Value::unpack() {
  // A lone value becomes an array with one element, rebuilt from the bits in raw_[0..8] and the
  // kind byte in raw_[8]; both marks are cleared.
  if (is_lone()) {
    Value element;
    element.kind_ = static_cast<Kind>(raw_[8]);
    std::memcpy(element.raw_, raw_, 8);
    Array array;
    array.emplace_back(std::move(element));
    std::memset(raw_, 0, sizeof(raw_));
    new (raw_) Array(std::move(array));
    extra_ = static_cast<std::uint8_t>(extra_ & ~(kPacked | kLone));
    return;
  }
  Packed* packed = pointer<Packed>();
  // Example: with records ending at 10 (table "ab" over an array), rest is 2. This value becomes
  // {"ab": content}, content points at the same block as an array level marked with records[1] |
  // kPacked, and used drops to 2.
  const std::uint32_t rest = packed->inner(packed->used);
  // The level's block, and its key, are made while the chain is still whole:
  // should either fail, nothing has changed. Only then does the rest of the
  // chain move into the block, which cannot fail.
  Table table;
  Array array;
  std::optional<TableKey> key;
  if (kind_ == Kind::table) {
    key.emplace(packed->key_at(packed->used));
    table.slots_.make_room(1);
  } else {
    array.slots_.make_room(1);
  }
  Value content;
  // At the innermost level the end moves out and the emptied block is freed below; otherwise the
  // content takes over the same block.
  if (rest == 0) {
    content = std::move(packed->end);
  } else {
    content.kind_ = packed->kind_at(rest);
    content.extra_ = static_cast<std::uint8_t>(packed->marks_at(rest) | kPacked);
    content.set_pointer(packed);
  }
  if (kind_ == Kind::table) {
    new (table.data()) TableEntry{std::move(*key), std::move(content)};
    table.slots_.set_size(1);
    new (raw_) Table(std::move(table));
  } else {
    new (array.data()) Value(std::move(content));
    array.slots_.set_size(1);
    new (raw_) Array(std::move(array));
  }
  if (rest == 0) {
    packed->end.~Value();
    std::free(packed);
  } else {
    // Lowering used hands the block to content: the outer record is forgotten, and the capacity
    // stays for a later pack to reuse.
    packed->used = rest;
  }
  // Only kPacked is cleared; the table reader's other marks stay on this value.
  extra_ = static_cast<std::uint8_t>(extra_ & ~kPacked);
}

// The reverse of one unpack. This must be an unpacked table with a first entry, or an array with a
// front, which becomes the inside of the chain; this level's record is added as the new outermost.
void Value::pack() {
  const bool table = kind_ == Kind::table;
  Value& content = table ? held_table().begin()->second : held_array().front();
  const std::string_view key = table ? held_table().begin()->first.view() : std::string_view();
  const std::size_t level = level_bytes(kind_, key);
  // The room for this level is made first: should that fail, the table or
  // array is as it was.
  Packed* packed;
  if (content.is_chain()) {
    // The content's own level goes on as the innermost but one; its marks
    // are the content's, which the table reader may have changed since.
    packed = make_room(content.pointer<Packed>(), level);
    packed->records()[packed->used - 1] = static_cast<std::uint8_t>(content.extra_ & ~kPacked);
    // content is emptied so that release() below does not free the block it now shares with this
    // value; make_room may also have moved that block.
    content.kind_ = Kind::table;
    content.extra_ = 0;
    content.set_pointer(nullptr);
  } else {
    // A new block starts with at least 16 bytes of room, so a few more levels fit before it has to
    // grow.
    packed = new_packed(std::move(content), std::max<std::size_t>(16, level));
  }
  // The record keeps the marks without kPacked; unpack adds kPacked back when it rebuilds a value
  // from a record.
  add_level(packed, kind_, static_cast<std::uint8_t>(extra_ & ~kPacked), key);
  const std::uint8_t marks = extra_;
  // Destroys the one-entry table or array, whose content is already empty.
  release();
  set_pointer(packed);
  extra_ = static_cast<std::uint8_t>(marks | kPacked);
}

bool Value::make_lone() {
  // Only an unpacked array of exactly one integer, float or boolean qualifies; on false the value
  // is left as it was.
  if (!is_array() || is_packed()) return false;
  const Array& array = held_array();
  if (array.size() != 1) return false;
  const Value& element = array.front();
  if (!element.is_integer() && !element.is_float() && !element.is_boolean()) return false;
  const auto element_kind = static_cast<unsigned char>(element.kind_);
  // The element's 64 bits are read before release() destroys the array that holds them.
  const auto element_bits = element.bits<std::int64_t>();
  const std::uint8_t marks = extra_;
  release();
  set_bits(element_bits);
  raw_[8] = element_kind;
  extra_ = static_cast<std::uint8_t>(marks | kPacked | kLone);
  return true;
}

// Has meaning only for a packed chain, not for a lone value, which has no block.
Value& Value::packed_end() { return pointer<Packed>()->end; }

bool operator==(const Value& a, const Value& b) { return ValueView(a) == ValueView(b); }

// -- Views ------------------------------------------------------------------

ArrayView Value::packed_array() const {
  // A lone value is read as a one-element array of its inline scalar; a chain is read from its
  // outermost level.
  if (is_lone()) return ArrayView::lone(*this);
  return ArrayView::level(pointer<Packed>(), pointer<Packed>()->used);
}

TableView Value::packed_table() const { return TableView::level(pointer<Packed>(), pointer<Packed>()->used); }

// A level view holds the block and where the level's record ends; nothing is copied.
ValueView ValueView::level(const Packed* packed, std::uint32_t top) {
  ValueView view;
  view.at_ = packed;
  view.top_ = top;
  view.kind_ = packed->kind_at(top);
  view.form_ = Form::level;
  return view;
}

ValueView ValueView::level_content(const Packed* packed, std::uint32_t top) {
  const std::uint32_t rest = packed->inner(top);
  // The innermost level's content is the end value itself; the content of any other level is the
  // next level inward.
  return rest == 0 ? ValueView(packed->end) : level(packed, rest);
}

// Compares kind and content but not form, so a packed chain equals the same data held unpacked.
// Floats use ==, so a NaN never equals itself, and integer 1 differs from float 1.0 by kind.
bool operator==(ValueView a, ValueView b) {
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

ArrayView ArrayView::level(const Packed* packed, std::uint32_t top) {
  ArrayView view;
  view.only_ = ValueView::level_content(packed, top);
  return view;
}

ArrayView ArrayView::lone(const Value& array) {
  ArrayView view;
  view.only_.at_ = &array;
  // The kind is the byte raw_[8] that make_lone stored; the element's bits stay in the array's
  // raw_.
  view.only_.kind_ = static_cast<Value::Kind>(array.raw_[8]);
  view.only_.form_ = ValueView::Form::lone_element;
  return view;
}

ValueView ArrayView::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("toml::ArrayView::at");
  return item(i);
}

bool operator==(const ArrayView& a, const ArrayView& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

TableView TableView::level(const Packed* packed, std::uint32_t top) {
  TableView view;
  view.only_key_ = packed->key_at(top);
  view.only_ = ValueView::level_content(packed, top);
  return view;
}

TableView::iterator TableView::find(std::string_view key) const {
  // A one-entry level view has no table: the index is 0 when its only key matches, else 1, which
  // is end() for a size of 1.
  if (table_ == nullptr) return iterator(*this, only_key_ == key ? 0 : 1);
  const auto found = table_->find(key);
  return iterator(*this, static_cast<std::size_t>(found - table_->begin()));
}

ValueView TableView::at(std::string_view key) const {
  const iterator found = find(key);
  if (found == end()) throw std::out_of_range("toml::TableView::at");
  return found->second;
}

bool operator==(const TableView& a, const TableView& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const TableEntryView mine = a.item(i);
    const TableEntryView theirs = b.item(i);
    // Position by position, relying on both sides being in sorted key order; a key mismatch at any
    // index makes the tables unequal.
    if (mine.first != theirs.first || !(mine.second == theirs.second)) return false;
  }
  return true;
}

// The found-value text for error messages: a date-time is described as the string of its text, and
// arrays and tables by fixed messages only.
std::string describe_value(ValueView value) {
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
