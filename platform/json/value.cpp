#include "platform/json/value.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vorn::json {
namespace {

using detail::BlockHeader;

bool key_less(const Object::Member& a, const Object::Member& b) { return a.first.view() < b.first.view(); }

// A heap block for `capacity` items of `item_bytes`, holding the first `count`
// items of `old` moved bit for bit. The old block is freed unless it is arena
// storage; the new one keeps the arena (it may hold parts of an arena tree).
BlockHeader* reallocate_block(BlockHeader* old, std::size_t count, std::size_t capacity, std::size_t item_bytes) {
  if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON array or object too large");
  auto* block = static_cast<BlockHeader*>(detail::heap_allocate(sizeof(BlockHeader) + capacity * item_bytes));
  block->arena_word = old ? old->arena_word & ~detail::in_arena_bit : 0;
  block->size = static_cast<std::uint32_t>(count);
  block->capacity = static_cast<std::uint32_t>(capacity);
  if (old && count) std::memcpy(static_cast<void*>(block + 1), static_cast<const void*>(old + 1), count * item_bytes);
  if (old && !detail::is_arena_storage(old->arena_word)) detail::heap_free(old);
  return block;
}

std::size_t grown_capacity(std::size_t capacity, std::size_t needed) {
  return std::max({needed, capacity * 2, std::size_t{4}});
}

// Takes a reference to the arena of the block `word` points at, unless the
// holder already owns one or the block has no arena.
void adopt_block(std::uintptr_t& word) noexcept {
  if (!word || (word & detail::owner_bit)) return;
  if (detail::Arena* arena = detail::arena_of(detail::header_of<BlockHeader>(word)->arena_word)) {
    arena->acquire();
    word |= detail::owner_bit;
  }
}

void mark_block_mutated(std::uintptr_t word) noexcept {
  if (!word) return;
  if (detail::Arena* arena = detail::arena_of(detail::header_of<BlockHeader>(word)->arena_word)) arena->mark_mutated();
}

// Drops a block of `Item`s: destroys the items unless they are untouched
// arena storage, frees a heap block, gives back an owned arena reference.
template <class Item>
void release_block(std::uintptr_t word) noexcept {
  BlockHeader* header = detail::header_of<BlockHeader>(word);
  const std::uintptr_t arena_word = header->arena_word;
  detail::Arena* arena = detail::arena_of(arena_word);
  const bool arena_storage = detail::is_arena_storage(arena_word);
  if (!arena_storage || arena->mutated()) {
    Item* items = reinterpret_cast<Item*>(header + 1);
    for (std::uint32_t i = 0; i < header->size; ++i) items[i].~Item();
  }
  if (!arena_storage) detail::heap_free(header);
  if (word & detail::owner_bit) arena->release();
}

}  // namespace

// ---------------------------------------------------------------- Key

Key::Key(const Key& other) : spare_(0) { detail::init_cell(this, other.view(), nullptr); }

Key& Key::operator=(const Key& other) {
  if (this != &other) *this = Key(other);
  return *this;
}

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    Key taken(std::move(other));
    detail::release_cell(this);
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&taken), 15);
    taken.length_ = 0;
  }
  return *this;
}

// ---------------------------------------------------------------- Array

// The copying constructors delegate to the empty one: running out of memory
// part way then runs the destructor, which frees the block and the elements
// copied so far.
Array::Array(std::initializer_list<Value> elements) : Array() {
  reserve(elements.size());
  for (const Value& element : elements) push_back(element);
}

Array::Array(const Array& other) : Array() {
  reserve(other.size());
  for (const Value& element : other) push_back(element);
}

Array& Array::operator=(const Array& other) {
  if (this != &other) *this = Array(other);
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    Array taken(std::move(other));
    if (word_) release();
    word_ = std::exchange(taken.word_, 0);
  }
  return *this;
}

void Array::adopt() noexcept { adopt_block(word_); }
void Array::mark_mutated() noexcept { mark_block_mutated(word_); }

void Array::release() noexcept {
  release_block<Value>(word_);
  word_ = 0;
}

void Array::grow(std::size_t capacity) {
  BlockHeader* block = reallocate_block(header(), size(), capacity, sizeof(Value));
  word_ = reinterpret_cast<std::uintptr_t>(block) | (word_ & detail::owner_bit);
}

void Array::reserve(std::size_t capacity) {
  if (capacity > this->capacity()) grow(capacity);
}

Value& Array::append(Value&& element) {
  const std::size_t count = size();
  if (count == capacity()) {
    // The room is made first, so that running out of memory leaves `element`
    // as it was. One of this array's own elements moves to the new block with
    // the others: it is taken from there.
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(&element) - reinterpret_cast<std::uintptr_t>(data());
    const bool ours = count > 0 && offset < count * sizeof(Value);
    grow(grown_capacity(count, count + 1));
    if (ours) return place_last(std::move(data()[offset / sizeof(Value)]));
  }
  return place_last(std::move(element));
}

Value& Array::place_last(Value&& element) noexcept {
  Value taken(std::move(element));
  Value* slot = data() + size();
  std::memcpy(static_cast<void*>(slot), static_cast<const void*>(&taken), sizeof(Value));
  taken.forget();
  ++header()->size;
  return *slot;
}

void Array::push_back(const Value& element) { append(Value(element)); }
void Array::push_back(Value&& element) { append(std::move(element)); }

void Array::pop_back() noexcept {
  data()[size() - 1].~Value();
  --header()->size;
}

void Array::clear() noexcept {
  if (!word_) return;
  Value* elements = data();
  for (std::size_t i = 0; i < size(); ++i) elements[i].~Value();
  header()->size = 0;
}

bool operator==(const Array& a, const Array& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ---------------------------------------------------------------- Object

// Delegates to the empty constructor, as Array's copy does.
Object::Object(const Object& other) : Object() {
  if (other.empty()) return;
  BlockHeader* block = reallocate_block(nullptr, 0, other.size(), sizeof(Member));
  word_ = reinterpret_cast<std::uintptr_t>(block);
  for (const Member& member : other) {
    new (members() + block->size) Member(member);
    ++block->size;
  }
}

Object& Object::operator=(const Object& other) {
  if (this != &other) *this = Object(other);
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    Object taken(std::move(other));
    if (word_) release();
    word_ = std::exchange(taken.word_, 0);
  }
  return *this;
}

void Object::adopt() noexcept { adopt_block(word_); }
void Object::mark_mutated() noexcept { mark_block_mutated(word_); }

void Object::release() noexcept {
  release_block<Member>(word_);
  word_ = 0;
}

Object Object::from_members(std::vector<Member> members) {
  auto key_order_broken = [](const Member& a, const Member& b) { return !(a.first.view() < b.first.view()); };
  if (std::adjacent_find(members.begin(), members.end(), key_order_broken) != members.end()) {
    // Stable, so that among equal keys the one read last stays last. Objects
    // are mostly small: an insertion sort moves least and allocates nothing.
    if (members.size() <= 32) {
      for (std::size_t i = 1; i < members.size(); ++i) {
        if (!key_less(members[i], members[i - 1])) continue;
        Member moving = std::move(members[i]);
        std::size_t j = i;
        do {
          members[j] = std::move(members[j - 1]);
          --j;
        } while (j > 0 && key_less(moving, members[j - 1]));
        members[j] = std::move(moving);
      }
    } else {
      std::stable_sort(members.begin(), members.end(), key_less);
    }
    // Of equal keys keep the last.
    auto out = members.begin();
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (std::next(it) != members.end() && std::next(it)->first == it->first) continue;
      if (out != it) *out = std::move(*it);
      ++out;
    }
    members.erase(out, members.end());
  }
  Object object;
  if (members.empty()) return object;
  BlockHeader* block = reallocate_block(nullptr, 0, members.size(), sizeof(Member));
  object.word_ = reinterpret_cast<std::uintptr_t>(block);
  for (Member& member : members) {
    new (object.members() + block->size) Member(std::move(member));
    ++block->size;
  }
  return object;
}

namespace {

// The sort key of a member in a large object: the first 16 bytes of its key
// in byte order (zero-padded), which decide most comparisons without reaching
// the key's text, and the member's place in the text, which keeps members of
// equal keys in the order they were read.
struct OrderKey {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t index;
};

std::uint64_t big_endian_prefix(const char* data, std::size_t size) {
  std::uint64_t word = 0;
  std::memcpy(&word, data, std::min<std::size_t>(size, 8));
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Byte `depth` (below 16) of a sort key's first 16 bytes.
inline unsigned prefix_byte(const OrderKey& key, unsigned depth) noexcept {
  const std::uint64_t word = depth < 8 ? key.high : key.low;
  return static_cast<unsigned>(word >> (56 - 8 * (depth & 7))) & 0xFF;
}

// The whole order of two sort keys: their prefixes, then their keys' texts,
// then their places in the text.
struct KeyOrder {
  const Object::Member* members;
  bool operator()(const OrderKey& a, const OrderKey& b) const noexcept {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    const int compared = members[a.index].first.view().compare(members[b.index].first.view());
    return compared < 0 || (compared == 0 && a.index < b.index);
  }
};

// Sorts sort keys whose first `depth` bytes are all the same: distributes
// them by their next byte (a byte all share is passed over without moving
// anything) and sorts each group alike; small groups, and groups alike in
// all 16 bytes, by comparison. `scratch` has room for `count` keys. Large
// objects have many keys sharing a first byte or more, on which comparison
// sorts spend most of their time.
void radix_sort(OrderKey* keys, OrderKey* scratch, std::size_t count, unsigned depth, const KeyOrder& order) noexcept {
  constexpr std::size_t by_comparison = 48;
  std::size_t counts[256];
  for (;;) {
    if (count <= by_comparison || depth == 16) {
      std::sort(keys, keys + count, order);
      return;
    }
    std::fill_n(counts, 256, 0);
    for (std::size_t i = 0; i < count; ++i) ++counts[prefix_byte(keys[i], depth)];
    if (counts[prefix_byte(keys[0], depth)] != count) break;
    ++depth;
  }
  std::size_t next[256];  // where the next key of each group goes; past the group at the end
  std::size_t start = 0;
  for (unsigned b = 0; b < 256; ++b) {
    next[b] = start;
    start += counts[b];
  }
  for (std::size_t i = 0; i < count; ++i) scratch[next[prefix_byte(keys[i], depth)]++] = keys[i];
  std::copy(scratch, scratch + count, keys);
  for (unsigned b = 0; b < 256; ++b) {
    const std::size_t first = next[b] - counts[b];
    if (counts[b] > 1) radix_sort(keys + first, scratch + first, counts[b], depth + 1, order);
  }
}

// Objects of at most this many members are ordered where they are.
constexpr std::size_t small_object = 32;

// Puts the members of a small object in key order where they are, equal keys
// in the order read: an insertion sort, which is stable and moves least,
// moving members bit for bit; the keys' first eight bytes decide most
// comparisons.
void sort_small_object(Object::Member* members, std::size_t count) noexcept {
  using Member = Object::Member;
  std::uint64_t prefixes[small_object];
  for (std::size_t i = 0; i < count; ++i) prefixes[i] = detail::text_prefix(&members[i].first);
  auto less = [](std::uint64_t a_prefix, const Member& a, std::uint64_t b_prefix, const Member& b) {
    return a_prefix != b_prefix ? a_prefix < b_prefix : a.first.view() < b.first.view();
  };
  for (std::size_t i = 1; i < count; ++i) {
    if (!less(prefixes[i], members[i], prefixes[i - 1], members[i - 1])) continue;
    alignas(Member) std::byte moving_bytes[sizeof(Member)];
    std::memcpy(static_cast<void*>(moving_bytes), static_cast<const void*>(&members[i]), sizeof(Member));
    const auto& moving = *reinterpret_cast<const Member*>(moving_bytes);
    const std::uint64_t moving_prefix = prefixes[i];
    std::size_t j = i;
    do {
      std::memcpy(static_cast<void*>(&members[j]), static_cast<const void*>(&members[j - 1]), sizeof(Member));
      prefixes[j] = prefixes[j - 1];
      --j;
    } while (j > 0 && less(moving_prefix, moving, prefixes[j - 1], members[j - 1]));
    std::memcpy(static_cast<void*>(&members[j]), static_cast<const void*>(moving_bytes), sizeof(Member));
    prefixes[j] = moving_prefix;
  }
}

// Sorts the indices of the members of a large object by key, equal keys in
// the order read; `keys` has room for two OrderKeys per member.
void sort_member_indices(const Object::Member* members, std::uint32_t* order, OrderKey* keys,
                         std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = members[i].first.view();
    keys[i] = OrderKey{detail::text_prefix(&members[i].first),
                       key.size() > 8 ? big_endian_prefix(key.data() + 8, key.size() - 8) : 0,
                       static_cast<std::uint32_t>(i)};
  }
  const KeyOrder order_of{members};
  radix_sort(keys, keys + count, count, 0, order_of);
  for (std::size_t i = 0; i < count; ++i) order[i] = keys[i].index;
}

}  // namespace

// All the room the ordering needs is taken first, so that a failure to
// allocate leaves the object as it was; then the block is claimed (one
// observer orders it, others wait: none may read members being moved) and
// rearranged. Members are moved bit for bit, as everywhere in the block: a
// member moved by its move constructor would take a reference to the arena
// it already lives in. Of equal keys the last one read is kept and the
// others dropped.
void Object::order_members() const {
  BlockHeader* block = header();
  std::atomic_ref<std::uint32_t> state(block->capacity);
  for (;;) {
    std::uint32_t seen = state.load(std::memory_order_acquire);
    if ((seen & (detail::members_unordered | detail::members_ordering)) == 0) return;
    if (seen & detail::members_ordering) {
      std::this_thread::yield();
      continue;
    }
    const std::size_t count = std::atomic_ref<std::uint32_t>(block->size).load(std::memory_order_relaxed);
    Member* read = members();
    std::unique_ptr<std::uint32_t[]> order;
    std::unique_ptr<std::byte[]> arranged;
    std::unique_ptr<OrderKey[]> keys;
    if (count > small_object) {
      order = std::make_unique_for_overwrite<std::uint32_t[]>(count);
      arranged = std::make_unique_for_overwrite<std::byte[]>(count * sizeof(Member));
      keys = std::make_unique_for_overwrite<OrderKey[]>(2 * count);
    }
    if (!state.compare_exchange_strong(seen, (seen & ~detail::members_unordered) | detail::members_ordering,
                                       std::memory_order_acquire)) {
      continue;
    }
    std::size_t kept = 0;
    if (count <= small_object) {
      sort_small_object(read, count);
      for (std::size_t i = 0; i < count; ++i) {
        if (i + 1 < count && read[i + 1].first == read[i].first) {
          read[i].~Member();
          continue;
        }
        if (kept != i) std::memcpy(static_cast<void*>(&read[kept]), static_cast<const void*>(&read[i]), sizeof(Member));
        ++kept;
      }
    } else {
      sort_member_indices(read, order.get(), keys.get(), count);
      for (std::size_t i = 0; i < count; ++i) {
        Member& member = read[order[i]];
        if (i + 1 < count && read[order[i + 1]].first == member.first) {
          member.~Member();
          continue;
        }
        std::memcpy(static_cast<void*>(arranged.get() + kept * sizeof(Member)), static_cast<const void*>(&member),
                    sizeof(Member));
        ++kept;
      }
      std::memcpy(static_cast<void*>(read), static_cast<const void*>(arranged.get()), kept * sizeof(Member));
    }
    // empty() reads the size without waiting for the order.
    std::atomic_ref<std::uint32_t>(block->size).store(static_cast<std::uint32_t>(kept), std::memory_order_relaxed);
    state.store(seen & detail::capacity_mask, std::memory_order_release);
    return;
  }
}

std::size_t Object::lower_bound(std::string_view key) const noexcept {
  const Member* first = members();
  std::size_t low = 0;
  std::size_t high = size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (first[middle].first.view() < key) low = middle + 1;
    else high = middle;
  }
  return low;
}

void Object::insert_or_assign(std::string_view key, Value value) {
  put_in_order();
  const std::size_t at = lower_bound(key);
  const std::size_t count = size();
  if (at < count && members()[at].first == key) {
    members()[at].second = std::move(value);
    return;
  }
  Member member(Key(key), std::move(value));
  if (count == capacity()) {
    if (count >= detail::max_object_members) throw std::length_error("JSON object too large");
    BlockHeader* block = reallocate_block(header(), count, std::min(grown_capacity(count, count + 1), detail::max_object_members), sizeof(Member));
    word_ = reinterpret_cast<std::uintptr_t>(block) | (word_ & detail::owner_bit);
  }
  Member* slots = members();
  std::memmove(static_cast<void*>(slots + at + 1), static_cast<const void*>(slots + at), (count - at) * sizeof(Member));
  new (slots + at) Member(std::move(member));
  ++header()->size;
}

bool Object::erase(std::string_view key) {
  put_in_order();
  const std::size_t at = lower_bound(key);
  const std::size_t count = size();
  if (at == count || members()[at].first != key) return false;
  Member* slots = members();
  slots[at].~Member();
  std::memmove(static_cast<void*>(slots + at), static_cast<const void*>(slots + at + 1),
               (count - at - 1) * sizeof(Member));
  --header()->size;
  return true;
}

const Value* Object::find(std::string_view key) const {
  put_in_order();
  const std::size_t at = lower_bound(key);
  return at < size() && members()[at].first == key ? &members()[at].second : nullptr;
}

Value* Object::find(std::string_view key) {
  put_in_order();
  const std::size_t at = lower_bound(key);
  return at < size() && members()[at].first == key ? &members()[at].second : nullptr;
}

bool operator==(const Object& a, const Object& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ---------------------------------------------------------------- Value

Value Value::floating(double d) noexcept {
  Value v;
  if (std::isfinite(d)) {
    v.kind_ = Kind::floating;
    v.double_ = d;
  }
  return v;
}

Value::Value(const Value& other) : tail_{}, length_(0), kind_(other.kind_) {
  switch (kind_) {
    case Kind::string: detail::init_cell(this, detail::cell_text(&other), nullptr); break;
    case Kind::array: new (&array_) Array(other.array_); break;
    case Kind::object: new (&object_) Object(other.object_); break;
    default: word_ = other.word_; break;
  }
}

void Value::adopt() noexcept {
  switch (kind_) {
    case Kind::string: detail::adopt_cell(this); break;
    case Kind::array: array_.adopt(); break;
    case Kind::object: object_.adopt(); break;
    default: break;
  }
}

void Value::destroy_heavy() noexcept {
  switch (kind_) {
    case Kind::string: detail::release_cell(this); break;
    case Kind::array: array_.~Array(); break;
    default: object_.~Object(); break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // Taken first: `other` may be a part of this value.
    Value taken(std::move(other));
    if (kind_ >= Kind::string) destroy_heavy();
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&taken), sizeof(Value));
    taken.forget();
  }
  return *this;
}

void Value::wrong_kind(Kind wanted) const {
  static constexpr const char* names[] = {"null", "boolean", "unsigned integer", "negative integer",
                                          "float", "string", "array", "object"};
  throw std::logic_error(std::string("JSON value is ") + names[static_cast<int>(kind_)] + ", not " +
                         names[static_cast<int>(wanted)]);
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::null: return true;
    case Kind::boolean: return a.bool_ == b.bool_;
    case Kind::unsigned_integer: return a.unsigned_ == b.unsigned_;
    case Kind::negative_integer: return a.negative_ == b.negative_;
    case Kind::floating: return a.double_ == b.double_;
    case Kind::string: return detail::cell_text(&a) == detail::cell_text(&b);
    case Kind::array: return a.array_ == b.array_;
    case Kind::object: return a.object_ == b.object_;
  }
  return false;
}

Value bytes_to_json_array(std::string_view bytes) {
  Array elements;
  elements.reserve(bytes.size());
  for (unsigned char byte : bytes) elements.push_back(Value::unsigned_integer(byte));
  return Value(std::move(elements));
}

}  // namespace vorn::json
