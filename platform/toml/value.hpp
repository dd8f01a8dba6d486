#pragma once
// The generic TOML value tree of the table path: what a configuration file
// becomes when it is read whole into a table, what layering merges and what
// the write-back builds. Integers are signed 64-bit; tables keep their entries
// in ascending byte order of their keys.
//
// What it costs: a Value is 16 bytes. Integers, floats, booleans and strings
// of up to 14 bytes lie in it; a longer string, a date-time, the entries of a
// table and the elements of an array lie behind one pointer of it, an empty
// table and an empty array behind none. A table's entries (key and value, 32
// bytes) and an array's elements lie in one block each, which grows in place
// where the allocator can. So a tree stays a small multiple of the text it was
// read from (an array of small integers takes 16 bytes an element, a table of
// short keys 32 bytes an entry).
//
// A tree read from a text may also hold a chain of tables of one entry each
// and arrays of one element each (`a.b.c.d = 1`, `[[[1]]]`) packed: one
// block holds the keys and kinds of all its levels and the value at its end,
// a few bytes a level where each level would otherwise take a block of its
// own; and an array of one number or boolean (`[1]`) holds it in place,
// with no block at all. A packed value reads like any other. Const access
// reads it where it lies, through views (ValueView, TableView, ArrayView)
// that change nothing, allocate nothing and throw nothing for it: a tree that
// is not being changed may be read from any number of threads at once.
// Mutable access to a packed table or array unpacks one level, whose one
// entry or element is then the rest of the chain, still packed.
//
// When memory runs out, an operation throws std::bad_alloc and leaves the
// tree as it was, except a merge (Table::absorb), which leaves both tables
// whole and part merged. Every block is freed once either way.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "platform/meta/check.hpp"
#include "platform/toml/datetime.hpp"

namespace vorn::toml {

class Value;
class ValueView;
class ArrayView;
class TableView;

namespace detail {

struct Packed;

// Grows a block of an 8-byte head and `slot`-byte slots to hold at least
// `needed` slots, a first block to exactly that and later ones by doubling;
// `capacity` is the block's, updated.
void* grow_slots(void* block, std::size_t slot, std::size_t needed, std::uint32_t& capacity);

// One allocation holding how many slots are in use, how many there are, and
// the slots, whose contents move as bytes: growing it lets the allocator move
// it, in place or by remapping its pages where it can, so that millions of
// elements are never held twice while they grow. Slots past the size are raw
// memory. The owner makes and destroys what the slots hold.
template <class T>
class Slots {
 public:
  Slots() = default;
  Slots(Slots&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
  Slots& operator=(Slots&& other) noexcept {
    std::swap(head_, other.head_);
    return *this;
  }
  ~Slots() { std::free(head_); }

  std::size_t size() const { return head_ != nullptr ? head_->size : 0; }
  // The bytes of the block: its head and its room for slots.
  std::size_t block_bytes() const { return head_ != nullptr ? sizeof(Head) + head_->capacity * sizeof(T) : 0; }
  T* data() const { return head_ != nullptr ? reinterpret_cast<T*>(head_ + 1) : nullptr; }
  void set_size(std::size_t size) {
    if (head_ != nullptr) head_->size = static_cast<std::uint32_t>(size);
  }
  // Room for at least `size() + extra` slots.
  void make_room(std::size_t extra) {
    const std::size_t needed = size() + extra;
    std::uint32_t capacity = head_ != nullptr ? head_->capacity : 0;
    if (needed <= capacity) return;
    const bool fresh = head_ == nullptr;
    head_ = static_cast<Head*>(grow_slots(head_, sizeof(T), needed, capacity));
    if (fresh) head_->size = 0;
    head_->capacity = capacity;
  }

 private:
  struct Head {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  Head* head_ = nullptr;
};

}  // namespace detail

// A contiguous list of values in one block (detail::Slots).
class Array {
 public:
  using value_type = Value;
  using size_type = std::size_t;
  using iterator = Value*;
  using const_iterator = const Value*;
  using reference = Value&;
  using const_reference = const Value&;

  Array() = default;
  Array(std::initializer_list<Value> values);
  Array(const Array& other);
  Array(Array&& other) noexcept = default;
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array() { clear(); }

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return size() == 0; }
  Value* data() { return slots_.data(); }
  const Value* data() const { return slots_.data(); }
  iterator begin() { return data(); }
  iterator end();
  const_iterator begin() const { return data(); }
  const_iterator end() const;
  Value& operator[](std::size_t i);
  const Value& operator[](std::size_t i) const;
  // Throws std::out_of_range past the end.
  Value& at(std::size_t i);
  const Value& at(std::size_t i) const;
  Value& front() { return (*this)[0]; }
  const Value& front() const { return (*this)[0]; }
  Value& back() { return (*this)[size() - 1]; }
  const Value& back() const { return (*this)[size() - 1]; }

  void reserve(std::size_t capacity);
  void clear();
  void push_back(const Value& value);
  void push_back(Value&& value);
  template <class... Args>
  Value& emplace_back(Args&&... args);
  // Inserts [first, last) before `position`.
  template <class Iterator>
  iterator insert(const_iterator position, Iterator first, Iterator last);

  friend bool operator==(const Array& a, const Array& b);

 private:
  friend class Value;  // counts the block's bytes
  detail::Slots<Value> slots_;
};

struct TableEntry;

// The entries of a table, ordered by key bytes (the shorter key first on a
// common prefix), each key once: a sorted list in one block, with the lookup
// and insertion of a map keyed by text. Inserting or erasing moves the
// entries after the place, and growing may move all of them: a reference or
// iterator into a table holds until the table next changes.
class Table {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = TableEntry;
  using size_type = std::size_t;
  using iterator = TableEntry*;
  using const_iterator = const TableEntry*;

  Table() = default;
  // Entries given twice keep the first, as a map's insertion does.
  Table(std::initializer_list<std::pair<std::string_view, Value>> entries);
  Table(const Table& other);
  Table(Table&& other) noexcept = default;
  Table& operator=(const Table& other);
  Table& operator=(Table&& other) noexcept;
  ~Table() { clear(); }

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return size() == 0; }
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  std::size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  bool contains(std::string_view key) const { return count(key) != 0; }
  // Throws std::out_of_range for a missing key.
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  // The value of `key`, added as an empty table when missing.
  Value& operator[](std::string_view key);

  // Adds the entry unless the key is there; the entry of the key, and whether
  // it was added. The key is copied before any entry moves, so it may view a
  // key of this table.
  std::pair<iterator, bool> emplace(std::string_view key, Value value);
  std::pair<iterator, bool> try_emplace(std::string_view key);
  // The same, `hint` telling where the key probably goes (the end, for keys
  // that come in order).
  iterator emplace_hint(const_iterator hint, std::string_view key, Value value);
  iterator erase(const_iterator position);
  std::size_t erase(std::string_view key);
  void clear();

  // Moves every entry of `other` into this table: an entry whose key this
  // table lacks is added, and for a key both hold `both(mine, std::move(theirs))`
  // decides. `other` is left empty. The two tables' entries are never held
  // twice, however many there are.
  template <class Both>
  void absorb(Table&& other, Both both);

  friend bool operator==(const Table& a, const Table& b);

 private:
  friend class ValueBuilder;
  friend class Value;  // counts the block's bytes

  TableEntry* data() const { return slots_.data(); }
  // Makes an entry at `at`, moving the ones from there on aside.
  iterator insert_at(std::size_t at, std::string_view key, Value&& value);
  // The first entry whose key is not less than `key`.
  std::size_t lower_bound(std::string_view key) const;

  // For a parse that adds entries in the order of its text and sorts them
  // once at the end.
  TableEntry& append_unsorted(std::string_view key, Value&& value);
  void sort_entries();

  detail::Slots<TableEntry> slots_;
};

class Value {
 public:
  enum class Kind : std::uint8_t { string, integer, floating, boolean, datetime, array, table };

  Value() : kind_(Kind::table) { new (raw_) Table(); }
  Value(std::string_view text) { set_text(text); }
  Value(const std::string& text) : Value(std::string_view(text)) {}
  Value(const char* text) : Value(std::string_view(text)) {}
  Value(std::int64_t number) : kind_(Kind::integer) { set_bits(number); }
  Value(int number) : Value(std::int64_t{number}) {}
  Value(double number) : kind_(Kind::floating) { set_bits(number); }
  Value(bool flag) : kind_(Kind::boolean) { set_bits(std::int64_t{flag ? 1 : 0}); }
  Value(const Datetime& datetime);
  Value(Array array) : kind_(Kind::array) { new (raw_) Array(std::move(array)); }
  Value(Table table) : kind_(Kind::table) { new (raw_) Table(std::move(table)); }

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  Kind kind() const { return kind_; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_integer() const { return kind() == Kind::integer; }
  bool is_float() const { return kind() == Kind::floating; }
  bool is_boolean() const { return kind() == Kind::boolean; }
  bool is_datetime() const { return kind() == Kind::datetime; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_table() const { return kind() == Kind::table; }

  // What the value holds in memory beyond its own 16 bytes: long texts,
  // date-times and the blocks of its tables and arrays, with all they
  // hold. Counted as the value is held.
  std::size_t heap_bytes() const;

  // Access to the held kind; asking for another kind is a programming error.
  std::string_view as_string() const;
  std::int64_t as_integer() const { return bits<std::int64_t>(); }
  double as_float() const { return bits<double>(); }
  bool as_boolean() const { return bits<std::int64_t>() != 0; }
  const Datetime& as_datetime() const { return *pointer<Datetime>(); }
  // Read where it lies, packed or not.
  ArrayView as_array() const;
  TableView as_table() const;
  // A packed level is unpacked first (and may throw std::bad_alloc, leaving
  // it packed).
  Array& as_array() {
    unpack_if_packed();
    return held_array();
  }
  Table& as_table() {
    unpack_if_packed();
    return held_table();
  }

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class ValueBuilder;
  friend class ValueView;
  friend class ArrayView;
  friend class TableView;

  // A string longer than fits in place.
  struct LongText {
    std::size_t size;
    char* data() { return reinterpret_cast<char*>(this + 1); }
  };
  static constexpr std::size_t kShortText = 14;
  // On a table or array: it is packed (see the top of this file). The table
  // reader's marks take the low bits.
  static constexpr std::uint8_t kPacked = 0x80;
  // With kPacked, on an array: its one element is an integer, float or
  // boolean, held in place (its bits first, then its kind), with no block.
  static constexpr std::uint8_t kLone = 0x40;

  bool is_packed() const { return (kind_ == Kind::table || kind_ == Kind::array) && (extra_ & kPacked) != 0; }
  bool is_lone() const { return is_packed() && (extra_ & kLone) != 0; }
  // A packed chain in a block of its own (not a lone element).
  bool is_chain() const { return is_packed() && (extra_ & kLone) == 0; }
  // The table or array of a value that is not packed.
  Array& held_array() { return *std::launder(reinterpret_cast<Array*>(raw_)); }
  const Array& held_array() const { return *std::launder(reinterpret_cast<const Array*>(raw_)); }
  Table& held_table() { return *std::launder(reinterpret_cast<Table*>(raw_)); }
  const Table& held_table() const { return *std::launder(reinterpret_cast<const Table*>(raw_)); }
  // A packed value's level is made a table or array of its one entry or
  // element, which holds the other levels. What the value is stays the same.
  void unpack_if_packed() {
    if (is_packed()) unpack();
  }
  void unpack();
  // Packs a table of one entry or an array of one element: its content, if
  // a chain, takes this level on; else it becomes the value at the end of a
  // chain of this one level.
  void pack();
  // Holds an array's one integer, float or boolean in place; false, and
  // nothing changed, for another array.
  bool make_lone();
  // The value at the end of a chain.
  Value& packed_end();
  // Views of a packed array or table.
  ArrayView packed_array() const;
  TableView packed_table() const;

  template <class T>
  T bits() const {
    T out;
    std::memcpy(&out, raw_, sizeof(T));
    return out;
  }
  template <class T>
  void set_bits(T value) {
    std::memcpy(raw_, &value, sizeof(T));
  }
  template <class T = void>
  T* pointer() const {
    return static_cast<T*>(bits<void*>());
  }
  void set_pointer(void* pointer) { set_bits(pointer); }
  void set_text(std::string_view text);
  void copy_from(const Value& other);
  void release();

  // A short string's bytes, a number, a pointer, an Array or a Table; the
  // 6 bytes after the first 8 are free for the table reader while a text is
  // parsed into a table.
  alignas(8) unsigned char raw_[kShortText] = {};
  // A short string's length, or kLongText; on a table or array, kPacked and
  // the table reader's marks while a text is parsed into it.
  std::uint8_t extra_ = 0;
  Kind kind_ = Kind::table;
};

static_assert(sizeof(Value) == 16);

// A key of a table: its text, kept as a Value keeps a string (in place up to
// 14 bytes). Reads as a std::string_view.
class TableKey {
 public:
  TableKey() : text_(std::string_view()) {}
  explicit TableKey(std::string_view text) : text_(text) {}

  std::string_view view() const { return text_.as_string(); }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return view().size(); }

  friend bool operator==(const TableKey& a, const TableKey& b) { return a.view() == b.view(); }
  friend bool operator==(const TableKey& a, std::string_view b) { return a.view() == b; }
  friend auto operator<=>(const TableKey& a, const TableKey& b) { return a.view() <=> b.view(); }
  friend auto operator<=>(const TableKey& a, std::string_view b) { return a.view() <=> b; }

 private:
  friend class Value;  // counts the key's bytes
  Value text_;
};

struct TableEntry {
  TableKey first;
  Value second;

  friend bool operator==(const TableEntry&, const TableEntry&) = default;
};

// -- Views: const access to a tree as it is held ----------------------------
//
// A view reads a value, table or array where it lies: a Value, a level of a
// packed chain (which is no Value of its own) or the element of a lone array.
// Views are small and copied by value; each, and each iterator of one, is
// valid while the tree it reads is not changed.

namespace detail {

// The iterator of a view: the view and a place in it.
template <class View, class Item>
class ViewIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Item;
  using difference_type = std::ptrdiff_t;
  using reference = Item;
  struct pointer {
    Item item;
    const Item* operator->() const { return &item; }
  };

  ViewIterator() = default;
  ViewIterator(View view, std::size_t at) : view_(view), at_(at) {}

  Item operator*() const { return view_.item(at_); }
  pointer operator->() const { return pointer{**this}; }
  ViewIterator& operator++() {
    ++at_;
    return *this;
  }
  ViewIterator operator++(int) {
    ViewIterator before = *this;
    ++at_;
    return before;
  }
  friend bool operator==(const ViewIterator& a, const ViewIterator& b) { return a.at_ == b.at_; }

 private:
  View view_;
  std::size_t at_ = 0;
};

}  // namespace detail

class ValueView {
 public:
  ValueView(const Value& value) : at_(&value) {}

  Value::Kind kind() const { return form_ == Form::value ? value().kind() : kind_; }
  bool is_string() const { return kind() == Value::Kind::string; }
  bool is_integer() const { return kind() == Value::Kind::integer; }
  bool is_float() const { return kind() == Value::Kind::floating; }
  bool is_boolean() const { return kind() == Value::Kind::boolean; }
  bool is_datetime() const { return kind() == Value::Kind::datetime; }
  bool is_array() const { return kind() == Value::Kind::array; }
  bool is_table() const { return kind() == Value::Kind::table; }

  // As Value's. (A lone array's element lies in the array's value as an
  // integer, float or boolean does in its own.)
  std::string_view as_string() const { return value().as_string(); }
  std::int64_t as_integer() const { return value().as_integer(); }
  double as_float() const { return value().as_float(); }
  bool as_boolean() const { return value().as_boolean(); }
  const Datetime& as_datetime() const { return value().as_datetime(); }
  ArrayView as_array() const;
  TableView as_table() const;

  friend bool operator==(ValueView a, ValueView b);

 private:
  friend class ArrayView;
  friend class TableView;
  enum class Form : std::uint8_t { value, level, lone_element };

  ValueView() = default;
  // The level of a chain whose record ends `top` bytes into its records.
  static ValueView level(const detail::Packed* packed, std::uint32_t top);
  // What a level holds: the level inside it, or the chain's end.
  static ValueView level_content(const detail::Packed* packed, std::uint32_t top);

  const Value& value() const { return *static_cast<const Value*>(at_); }
  const detail::Packed* chain() const { return static_cast<const detail::Packed*>(at_); }

  const void* at_ = nullptr;               // the value, the lone array, or the level's chain
  std::uint32_t top_ = 0;                  // where a level's record ends
  Value::Kind kind_ = Value::Kind::table;  // a level's, a lone element's
  Form form_ = Form::value;
};

class ArrayView {
 public:
  using iterator = detail::ViewIterator<ArrayView, ValueView>;
  using const_iterator = iterator;

  ArrayView(const Array& array) : array_(&array) {}

  std::size_t size() const { return array_ != nullptr ? array_->size() : 1; }
  bool empty() const { return size() == 0; }
  ValueView operator[](std::size_t i) const { return item(i); }
  // Throws std::out_of_range past the end.
  ValueView at(std::size_t i) const;
  ValueView front() const { return item(0); }
  ValueView back() const { return item(size() - 1); }
  iterator begin() const { return iterator(*this, 0); }
  iterator end() const { return iterator(*this, size()); }

  friend bool operator==(const ArrayView& a, const ArrayView& b);

 private:
  friend class Value;
  friend class ValueView;
  friend iterator;

  ArrayView() = default;
  static ArrayView level(const detail::Packed* packed, std::uint32_t top);
  static ArrayView lone(const Value& array);
  ValueView item(std::size_t i) const { return array_ != nullptr ? ValueView((*array_)[i]) : only_; }

  const Array* array_ = nullptr;
  ValueView only_;  // the one element of a packed array
};

// An entry of a table as a view reads it.
struct TableEntryView {
  std::string_view first;
  ValueView second;
};

class TableView {
 public:
  using iterator = detail::ViewIterator<TableView, TableEntryView>;
  using const_iterator = iterator;

  TableView(const Table& table) : table_(&table) {}

  std::size_t size() const { return table_ != nullptr ? table_->size() : 1; }
  bool empty() const { return size() == 0; }
  iterator begin() const { return iterator(*this, 0); }
  iterator end() const { return iterator(*this, size()); }
  iterator find(std::string_view key) const;
  std::size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  bool contains(std::string_view key) const { return count(key) != 0; }
  // Throws std::out_of_range for a missing key.
  ValueView at(std::string_view key) const;

  friend bool operator==(const TableView& a, const TableView& b);

 private:
  friend class Value;
  friend class ValueView;
  friend iterator;

  TableView() = default;
  static TableView level(const detail::Packed* packed, std::uint32_t top);
  TableEntryView item(std::size_t i) const {
    if (table_ == nullptr) return {only_key_, only_};
    const TableEntry& entry = table_->begin()[i];
    return {entry.first.view(), entry.second};
  }

  const Table* table_ = nullptr;
  std::string_view only_key_;  // the one entry of a packed table
  ValueView only_;
};

inline ArrayView Value::as_array() const { return is_packed() ? packed_array() : ArrayView(held_array()); }
inline TableView Value::as_table() const { return is_packed() ? packed_table() : TableView(held_table()); }

inline ArrayView ValueView::as_array() const {
  return form_ == Form::level ? ArrayView::level(chain(), top_) : value().as_array();
}
inline TableView ValueView::as_table() const {
  return form_ == Form::level ? TableView::level(chain(), top_) : value().as_table();
}

inline Table::iterator Table::begin() { return data(); }
inline Table::iterator Table::end() { return data() + size(); }
inline Table::const_iterator Table::begin() const { return data(); }
inline Table::const_iterator Table::end() const { return data() + size(); }

template <class Both>
void Table::absorb(Table&& other, Both both) {
  const std::size_t mine = size();
  const std::size_t theirs = other.size();
  if (theirs == 0) return;
  slots_.make_room(theirs);
  TableEntry* into = data();
  TableEntry* from = other.data();
  // First the values of the keys both hold are merged, in place: `both` may
  // throw, and until it has run for every such key both tables stay whole.
  for (std::size_t a = 0, b = 0; a < mine && b < theirs;) {
    if (into[a].first < from[b].first) {
      ++a;
    } else if (from[b].first < into[a].first) {
      ++b;
    } else {
      both(into[a++].second, std::move(from[b++].second));
    }
  }
  // Then the rest is merged from the back into this table's grown block, the
  // largest key first; entries move as bytes, which cannot fail. A key both
  // hold leaves one slot unused, closed up at the end.
  std::size_t i = mine;
  std::size_t j = theirs;
  std::size_t k = mine + theirs;
  auto relocate = [](TableEntry* to, TableEntry* entry) {
    if (to != entry) std::memcpy(static_cast<void*>(to), static_cast<const void*>(entry), sizeof(TableEntry));
  };
  while (j > 0) {
    TableEntry& upper = from[j - 1];
    if (i > 0 && upper.first < into[i - 1].first) {
      relocate(&into[--k], &into[--i]);
      continue;
    }
    if (i > 0 && upper.first == into[i - 1].first) {
      upper.~TableEntry();
      relocate(&into[--k], &into[--i]);
      --j;
      continue;
    }
    relocate(&into[--k], &upper);
    --j;
  }
  // What is left of this table lies below `k` and before `i`: it moves up to
  // meet the rest, then everything down to the start.
  if (k != i) std::memmove(static_cast<void*>(into + k - i), static_cast<const void*>(into), i * sizeof(TableEntry));
  const std::size_t start = k - i;
  const std::size_t total = mine + theirs - start;
  if (start != 0) std::memmove(static_cast<void*>(into), static_cast<const void*>(into + start), total * sizeof(TableEntry));
  slots_.set_size(total);
  other.slots_.set_size(0);
}

// The found-value text of the table path: a date-time reads as the string of
// its TOML text there.
std::string describe_value(ValueView value);

inline Array::iterator Array::end() { return data() + size(); }
inline Array::const_iterator Array::end() const { return data() + size(); }
inline Value& Array::operator[](std::size_t i) { return data()[i]; }
inline const Value& Array::operator[](std::size_t i) const { return data()[i]; }

template <class... Args>
Value& Array::emplace_back(Args&&... args) {
  // Made before the block may move, since the arguments may be elements of
  // this array.
  Value made(std::forward<Args>(args)...);
  slots_.make_room(1);
  Value* placed = new (data() + size()) Value(std::move(made));
  slots_.set_size(size() + 1);
  return *placed;
}

namespace detail {

// Where an iterator points, for iterators over memory (moving ones too);
// null for others.
template <class Iterator>
const void* address_of(const Iterator& it) {
  if constexpr (std::contiguous_iterator<Iterator>) {
    return std::to_address(it);
  } else if constexpr (requires { it.base(); }) {
    return address_of(it.base());
  } else {
    return nullptr;
  }
}

// Whether an iterator points at one of [first, last).
template <class Iterator>
bool points_into(const Iterator& it, const Value* first, const Value* last) {
  const auto* at = static_cast<const Value*>(address_of(it));
  const std::less<const Value*> before;
  return at != nullptr && !before(at, first) && before(at, last);
}

}  // namespace detail

// `first` and `last` must not point into this array: growing the block would
// leave them pointing at freed memory.
template <class Iterator>
Array::iterator Array::insert(const_iterator position, Iterator first, Iterator last) {
  const std::size_t at = static_cast<std::size_t>(position - begin());
  const auto count = static_cast<std::size_t>(std::distance(first, last));
  VORN_CHECK(count == 0 || !detail::points_into(first, begin(), end()),
             "toml::Array::insert: the values inserted lie in the array itself");
  slots_.make_room(count);
  // Values move as bytes: the ones after `at` step aside, the new ones are
  // made in the gap. Should one fail, those made go and the others step
  // back.
  Value* gap = data() + at;
  const std::size_t after = size() - at;
  std::memmove(static_cast<void*>(gap + count), static_cast<const void*>(gap), after * sizeof(Value));
  std::size_t made = 0;
  try {
    for (; first != last; ++first, ++made) new (gap + made) Value(*first);
  } catch (...) {
    while (made > 0) gap[--made].~Value();
    std::memmove(static_cast<void*>(gap), static_cast<const void*>(gap + count), after * sizeof(Value));
    throw;
  }
  slots_.set_size(size() + count);
  return gap;
}

}  // namespace vorn::toml
