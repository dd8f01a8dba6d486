#pragma once
// The TOML document of the document path: the parsed text of one file as a
// tree of values that keep their byte spans, with integers, floats and
// date-times still as the literals written in the text.
//
// Every table hands out its entries in ascending byte order of their keys, so
// the first failing key in that order is the one a reader reports. A value
// has a span where the text spells it out: scalars, arrays and inline tables
// from their first to their last byte, header tables and each element of an
// array of tables their header (`[a.b]`, `[[a]]`), the root the whole text
// (after a byte-order mark). Tables that only dotted keys or longer headers
// make, and arrays of tables as a whole, have none; a reader then takes the
// span of the entry's key.
//
// What it holds: the text (shared with the errors that quote it) and, per
// value, 17 bytes of records that point into it (8 more for a string, 20
// more for an entry of a table, 8 more for a table or array of two or more),
// so that a document stays a small multiple of its text; the texts of keys
// and strings are views of the text unless an escape made them differ. A
// table that dotted keys or a longer header made, holding one entry, keeps
// that entry in its own record: a chain of such tables (`a.b.c.d = 1`) costs
// 17 bytes a key. DocValue and DocEntry
// are handles made on demand: cheap to copy, valid while a copy of their
// Document lives. An array's elements are walked in order; a table's entries
// are also found by key in logarithmic time. Texts of 2 GiB or more are
// refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/toml/read_error.hpp"
#include "platform/toml/span.hpp"

namespace vorn::toml {

namespace detail {

// Grows a block of records to `bytes`, of which the first `used` are kept;
// `data` is null for none yet. Past 1 MiB the block is mapped apart and
// grown by remapping its pages, never by copying them: what the allocator
// would do depends on its threshold for mapping blocks apart, which glibc
// raises for the whole process once large blocks were freed.
// Throws std::bad_alloc when there is no room.
void* grow_block(void* data, bool& mapped, std::size_t used, std::size_t capacity, std::size_t bytes);
void free_block(void* data, bool mapped, std::size_t capacity);

// A growable array of records that are copied as bytes. It grows in place
// (see grow_block), so that a document of millions of values never holds
// its records twice.
template <class T>
class PodBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodBuffer() = default;
  PodBuffer(const PodBuffer&) = delete;
  PodBuffer& operator=(const PodBuffer&) = delete;
  ~PodBuffer() { free_block(data_, mapped_, capacity_ * sizeof(T)); }

  std::size_t size() const { return size_; }
  std::size_t block_bytes() const { return capacity_ * sizeof(T); }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& operator[](std::size_t i) { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::uint32_t push_back(const T& value) {
    if (size_ == capacity_) grow();
    data_[size_] = value;
    return static_cast<std::uint32_t>(size_++);
  }
  void resize(std::size_t size) {
    while (capacity_ < size) grow();
    size_ = size;
  }

 private:
  void grow() {
    const std::size_t capacity = capacity_ < 16 ? 16 : capacity_ * 2;
    data_ = static_cast<T*>(grow_block(data_, mapped_, size_ * sizeof(T), capacity_ * sizeof(T), capacity * sizeof(T)));
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

inline constexpr std::uint32_t kNoSpan = 0xFFFFFFFF;
inline constexpr std::uint32_t kDecodedText = 0x80000000;
// On an entry's value: its key was decoded, so its text is not the span's.
inline constexpr std::uint32_t kDecodedKey = 0x80000000;
// On a table's or array's `aux`: the one entry or element is held without a
// container (see DocNode).
inline constexpr std::uint32_t kSingle = 0x80000000;

// A text of the document: `length` bytes at `offset` of the source, or of
// the decoded texts when the top bit of `length` is set.
struct DocText {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// One value. `start` is kNoSpan for a value without a span. `next` is the
// next element of the same array (0 for none); `aux` indexes the texts of a
// string or the containers of an array or table. An array or table of one
// element or entry needs no container: its `aux` carries kSingle, and
// - for an array, `aux` is the element's node;
// - for a table without a span, `aux` is the entry's value and the entry's
//   key span is [`end`, `next`) (a key that an escape changed is never kept
//   so);
// - for a table with a span, `aux` is the entry's position in `order` (while
//   the text is parsed, the entry's index).
struct DocNode {
  std::uint32_t start = kNoSpan;
  std::uint32_t end = 0;
  std::uint32_t next = 0;
  std::uint32_t aux = 0;
};

// An array's elements run from node `first` along `next`; a table's entries
// are `count` entry indices from `order[first]` on, ascending by key. While
// the text is parsed, both lists run from the newest along `next`.
struct DocContainer {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// An entry's key is the text of its span (within the quotes of a quoted
// key) unless `value` carries kDecodedKey, when its text is listed apart.
struct DocEntryRecord {
  std::uint32_t key_start = 0;
  std::uint32_t key_end = 0;
  std::uint32_t value = 0;
  std::uint32_t next = 0;  // while parsing: the entry added before in its table
};

struct DocDecodedKey {
  std::uint32_t entry = 0;
  DocText text;
};

}  // namespace detail

// What a document's values live in. Node 0 is none; node 1 the root.
struct DocumentStorage {
  std::shared_ptr<const std::string> source;
  std::string decoded;
  detail::PodBuffer<detail::DocNode> nodes;
  detail::PodBuffer<std::uint8_t> kinds;  // the Kind in the low three bits
  detail::PodBuffer<detail::DocText> texts;
  detail::PodBuffer<detail::DocContainer> containers;
  detail::PodBuffer<detail::DocEntryRecord> entries;
  detail::PodBuffer<detail::DocDecodedKey> decoded_keys;  // ascending by entry
  detail::PodBuffer<std::uint32_t> order;

  std::string_view text(detail::DocText text) const {
    const std::string& in = (text.length & detail::kDecodedText) != 0 ? decoded : *source;
    return std::string_view(in).substr(text.offset, text.length & ~detail::kDecodedText);
  }
  std::string_view key(std::uint32_t index) const {
    const detail::DocEntryRecord& entry = entries[index];
    if ((entry.value & detail::kDecodedKey) != 0) return decoded_key(index);
    return key_of_span(entry.key_start, entry.key_end);
  }
  // The text of a key written [start, end) in the source, within its quotes.
  std::string_view key_of_span(std::uint32_t start, std::uint32_t end) const {
    std::string_view span = std::string_view(*source).substr(start, end - start);
    if (!span.empty() && (span.front() == '"' || span.front() == '\'')) span = span.substr(1, span.size() - 2);
    return span;
  }
  std::string_view decoded_key(std::uint32_t index) const;
  // What the records and the texts take in memory.
  std::size_t bytes() const {
    return source->capacity() + decoded.capacity() + nodes.block_bytes() + kinds.block_bytes() + texts.block_bytes() +
           containers.block_bytes() + entries.block_bytes() + decoded_keys.block_bytes() + order.block_bytes();
  }
};

class DocValue;
struct DocEntry;

namespace detail {

// A forward iterator over positions in a document's records: `Walk::item`
// makes what a position stands for, `Walk::after` gives the next position.
template <class Walk>
class DocIterator {
 public:
  using value_type = decltype(Walk::item(nullptr, 0));
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::forward_iterator_tag;
  using reference = value_type;
  using pointer = void;

  DocIterator() = default;
  DocIterator(const DocumentStorage* storage, std::uint32_t at) : storage_(storage), at_(at) {}
  value_type operator*() const { return Walk::item(storage_, at_); }
  DocIterator& operator++() {
    at_ = Walk::after(storage_, at_);
    return *this;
  }
  DocIterator operator++(int) {
    DocIterator was = *this;
    ++*this;
    return was;
  }
  friend bool operator==(const DocIterator& a, const DocIterator& b) { return a.at_ == b.at_; }

 private:
  const DocumentStorage* storage_ = nullptr;
  std::uint32_t at_ = 0;
};

// An array's elements: node after node along `next`, ending at none.
struct ElementWalk {
  static DocValue item(const DocumentStorage* storage, std::uint32_t node);
  static std::uint32_t after(const DocumentStorage* storage, std::uint32_t node);
  static std::uint32_t end(std::uint32_t, std::uint32_t) { return 0; }
};

// A table's entries: position after position of `order`; a position that
// carries kSingle is the node of a table that holds its one entry itself.
struct EntryWalk {
  static DocEntry item(const DocumentStorage* storage, std::uint32_t at);
  static std::uint32_t after(const DocumentStorage*, std::uint32_t at) { return at + 1; }
  static std::uint32_t end(std::uint32_t first, std::uint32_t count) { return first + count; }
};

// `count` items from position `first` on.
template <class Walk>
class DocRange {
 public:
  using iterator = DocIterator<Walk>;

  DocRange() = default;
  DocRange(const DocumentStorage* storage, std::uint32_t first, std::uint32_t count)
      : storage_(storage), first_(first), count_(count) {}
  iterator begin() const { return iterator(storage_, first_); }
  iterator end() const { return iterator(storage_, Walk::end(first_, count_)); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The item at `index`, where positions follow one another.
  auto operator[](std::size_t index) const
    requires std::is_same_v<Walk, EntryWalk>
  {
    return Walk::item(storage_, first_ + static_cast<std::uint32_t>(index));
  }

 private:
  const DocumentStorage* storage_ = nullptr;
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace detail

// The elements of an array, in order.
using DocElements = detail::DocRange<detail::ElementWalk>;
// The entries of a table, ascending by key.
using DocEntries = detail::DocRange<detail::EntryWalk>;

// A value of the read tree.
class DocValue {
 public:
  enum class Kind : std::uint8_t { string, integer, floating, boolean, datetime, array, table };

  // An empty table of no document.
  DocValue() = default;

  Kind kind() const { return storage_ != nullptr ? static_cast<Kind>(storage_->kinds[node_] & 7) : Kind::table; }
  std::optional<Span> span() const;
  // A string's text (escapes decoded); the literal of an integer, float,
  // boolean or date-time as written ("1_000", "0xff", "+inf",
  // "1979-05-27 07:32:00"); nothing for a table or an array.
  std::string_view text() const;
  bool boolean() const { return text() == "true"; }
  DocElements elements() const;
  DocEntries entries() const;
  // The entry of a table with this key.
  std::optional<DocEntry> find(std::string_view key) const;

  // Whether both are the same value of the same document.
  friend bool operator==(const DocValue& a, const DocValue& b) {
    return a.storage_ == b.storage_ && a.node_ == b.node_;
  }

 private:
  friend class DocumentBuilder;
  friend struct detail::ElementWalk;
  friend struct detail::EntryWalk;

  DocValue(const DocumentStorage* storage, std::uint32_t node) : storage_(storage), node_(node) {}
  const detail::DocNode& node() const { return storage_->nodes[node_]; }

  const DocumentStorage* storage_ = nullptr;
  std::uint32_t node_ = 0;
};

struct DocEntry {
  std::string_view key;
  Span key_span;
  DocValue value;
};

inline DocValue detail::ElementWalk::item(const DocumentStorage* storage, std::uint32_t node) {
  return DocValue(storage, node);
}
inline std::uint32_t detail::ElementWalk::after(const DocumentStorage* storage, std::uint32_t node) {
  return storage->nodes[node].next;
}
inline DocEntry detail::EntryWalk::item(const DocumentStorage* storage, std::uint32_t at) {
  if ((at & kSingle) != 0) {
    const DocNode& table = storage->nodes[at & ~kSingle];
    return DocEntry{storage->key_of_span(table.end, table.next), Span{table.end, table.next},
                    DocValue(storage, table.aux & ~kSingle)};
  }
  const std::uint32_t index = storage->order[at];
  const DocEntryRecord& entry = storage->entries[index];
  return DocEntry{storage->key(index), Span{entry.key_start, entry.key_end}, DocValue(storage, entry.value & ~kDecodedKey)};
}

inline std::optional<Span> DocValue::span() const {
  if (storage_ == nullptr || node().start == detail::kNoSpan) return std::nullopt;
  return Span{node().start, node().end};
}

inline std::string_view DocValue::text() const {
  if (storage_ == nullptr) return {};
  switch (kind()) {
    case Kind::string: return storage_->text(storage_->texts[node().aux]);
    case Kind::array:
    case Kind::table: return {};
    default: return std::string_view(*storage_->source).substr(node().start, node().end - node().start);
  }
}

inline DocElements DocValue::elements() const {
  if (kind() != Kind::array) return {};
  if ((node().aux & detail::kSingle) != 0) return DocElements(storage_, node().aux & ~detail::kSingle, 1);
  const detail::DocContainer& container = storage_->containers[node().aux];
  return DocElements(storage_, container.first, container.count);
}

inline DocEntries DocValue::entries() const {
  if (storage_ == nullptr || kind() != Kind::table) return {};
  if ((node().aux & detail::kSingle) != 0) {
    if (node().start == detail::kNoSpan) return DocEntries(storage_, node_ | detail::kSingle, 1);
    return DocEntries(storage_, node().aux & ~detail::kSingle, 1);
  }
  const detail::DocContainer& container = storage_->containers[node().aux];
  return DocEntries(storage_, container.first, container.count);
}

class Document {
 public:
  // The root table.
  const DocValue& root() const { return root_; }
  // The text, shared with the errors that quote it.
  const std::shared_ptr<const std::string>& source() const { return source_; }
  // What the document takes in memory, its text included.
  std::size_t memory_bytes() const { return storage_ != nullptr ? storage_->bytes() : source_->capacity(); }

 private:
  friend class DocumentBuilder;

  DocValue root_;
  std::shared_ptr<const std::string> source_;
  // What the values live in; shared by copies of the document.
  std::shared_ptr<const DocumentStorage> storage_;
};

// Parses a TOML 1.1 text. A failure carries its span and the source text.
std::expected<Document, TomlReadError> parse_document(std::string_view text);
// The same, keeping the text itself rather than a copy of it.
std::expected<Document, TomlReadError> parse_document_keeping(std::string&& text);

}  // namespace vorn::toml
