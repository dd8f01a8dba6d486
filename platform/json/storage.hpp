#pragma once
// Storage behind the compact JSON value: the headers of the blocks that hold
// an array's elements, an object's members and a long text, and the arena a
// read value keeps its blocks in. Internal to platform/json.
//
// A read value is built in one arena, so that reading allocates in large
// chunks and dropping the value frees them at once instead of walking the
// tree. The arena lives as long as any value that refers into it: the root a
// reader hands out holds one reference, and a value moved out of the tree
// takes its own (it becomes an owner). Blocks a program adds or grows later
// come from the heap; the first change to a tree marks its arena mutated,
// after which dropping the tree walks it to free those heap blocks.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vorn::json::detail {

class Arena {
 public:
  struct Chunk;

  // A new arena, referenced once (by the value being read into it), that
  // expects to hold about `expected_bytes`.
  static Arena* create(std::size_t expected_bytes = 0);

  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // `bytes` of storage aligned for 8, valid until the arena is released.
  void* allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(limit_ - cursor_) < bytes) return allocate_in_new_chunk(bytes);
    void* result = cursor_;
    cursor_ += bytes;
    return result;
  }

  void acquire() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }

  // A tree in this arena was reached for a change: from now on dropping a
  // part of it walks the part, since it may hold heap blocks.
  void mark_mutated() noexcept { mutated_.store(true, std::memory_order_relaxed); }
  bool mutated() const noexcept { return mutated_.load(std::memory_order_relaxed); }

 private:
  Arena() = default;
  ~Arena() = default;
  void* allocate_in_new_chunk(std::size_t bytes);
  void destroy() noexcept;

  std::atomic<std::size_t> references_{1};
  std::atomic<bool> mutated_{false};
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  Chunk* chunks_ = nullptr;       // the newest first; the first holds the arena itself
  std::size_t next_chunk_ = 0;    // usable bytes of the next chunk
};

// The word a block header keeps its arena in: the arena's address, with the
// low bit set when the block itself is arena storage (a heap block that grew
// out of an arena block keeps the arena, for the owner of the tree).
inline constexpr std::uintptr_t in_arena_bit = 1;
inline Arena* arena_of(std::uintptr_t arena_word) noexcept {
  return reinterpret_cast<Arena*>(arena_word & ~in_arena_bit);
}
inline bool is_arena_storage(std::uintptr_t arena_word) noexcept { return (arena_word & in_arena_bit) != 0; }
inline std::uintptr_t arena_storage_word(Arena* arena) noexcept {
  return reinterpret_cast<std::uintptr_t>(arena) | in_arena_bit;
}

// The elements of an array or the members of an object follow this header.
// An object's block keeps in the top bits of `capacity` whether its members
// are still in the order they were read (unsorted, perhaps with repeated
// keys) and whether a reader is putting them in order right now (see
// Object in value.hpp); the rest is the capacity.
struct BlockHeader {
  std::uintptr_t arena_word;
  std::uint32_t size;
  std::uint32_t capacity;
};
static_assert(sizeof(BlockHeader) == 16);

inline constexpr std::uint32_t members_unordered = std::uint32_t{1} << 31;
inline constexpr std::uint32_t members_ordering = std::uint32_t{1} << 30;
inline constexpr std::uint32_t capacity_mask = members_ordering - 1;
// The most members an object holds.
inline constexpr std::size_t max_object_members = capacity_mask;

// The bytes of a long text follow this header.
struct TextHeader {
  std::uintptr_t arena_word;
  std::size_t size;
};
static_assert(sizeof(TextHeader) == 16);

// The first word of an array, an object or a long text: the address of its
// block (none for an empty array or object), with the low bit set when the
// holder owns a reference to the block's arena.
inline constexpr std::uintptr_t owner_bit = 1;
template <class Header>
inline Header* header_of(std::uintptr_t word) noexcept {
  return reinterpret_cast<Header*>(word & ~owner_bit);
}

// Heap blocks, sized in bytes; they throw std::bad_alloc like operator new.
void* heap_allocate(std::size_t bytes);
void heap_free(void* block) noexcept;

// A text cell: 15 bytes, of which bytes 0..13 hold a text of up to 14 bytes
// and byte 14 its length; a longer text has length `long_text` and the first
// word is the address of its TextHeader (and the owner bit).
inline constexpr std::size_t inline_text_capacity = 14;
inline constexpr std::uint8_t long_text = 0xFF;

inline std::uintptr_t cell_word(const void* cell) noexcept {
  std::uintptr_t word;
  std::memcpy(&word, cell, sizeof word);
  return word;
}
inline void set_cell_word(void* cell, std::uintptr_t word) noexcept { std::memcpy(cell, &word, sizeof word); }
inline std::uint8_t cell_length(const void* cell) noexcept { return static_cast<const std::uint8_t*>(cell)[14]; }

inline std::string_view cell_text(const void* cell) noexcept {
  const std::uint8_t length = cell_length(cell);
  if (length != long_text) return {static_cast<const char*>(cell), length};
  const TextHeader* header = header_of<TextHeader>(cell_word(cell));
  return {reinterpret_cast<const char*>(header + 1), header->size};
}

// The first eight bytes of a cell's text as a number that orders like them,
// zeros past its end: two texts whose prefixes differ are ordered as their
// prefixes are, which decides most comparisons of keys without their bytes.
inline std::uint64_t text_prefix(const void* cell) noexcept {
  const std::uint8_t length = cell_length(cell);
  std::uint64_t word;
  if (length == long_text) {
    std::memcpy(&word, header_of<TextHeader>(cell_word(cell)) + 1, sizeof word);
  } else {
    word = cell_word(cell);
    if (length < 8) {
      // The bytes of a short text past its length may hold anything.
      const std::uint64_t first_bytes = length == 0                                    ? 0
                                        : std::endian::native == std::endian::little ? ~std::uint64_t{0} >> (64 - 8 * length)
                                                                                      : ~std::uint64_t{0} << (64 - 8 * length);
      word &= first_bytes;
    }
  }
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Writes `text` into a cell whose old content needs no release: inline when
// short, else a copy in `arena` (when given) or on the heap.
void init_cell(void* cell, std::string_view text, Arena* arena);
// Frees what a cell holds (a heap text; a reference to an arena).
inline void release_cell(void* cell) noexcept {
  if (cell_length(cell) != long_text) return;
  const std::uintptr_t word = cell_word(cell);
  TextHeader* header = header_of<TextHeader>(word);
  const std::uintptr_t arena_word = header->arena_word;
  if (!is_arena_storage(arena_word)) heap_free(header);
  if (word & owner_bit) arena_of(arena_word)->release();
}
// After a cell was copied bit for bit out of a tree: a text in an arena is
// now held from outside the tree, so the new holder takes a reference.
inline void adopt_cell(void* cell) noexcept {
  if (cell_length(cell) != long_text) return;
  const std::uintptr_t word = cell_word(cell);
  if (word & owner_bit) return;
  const TextHeader* header = header_of<TextHeader>(word);
  if (Arena* arena = arena_of(header->arena_word)) {
    arena->acquire();
    set_cell_word(cell, word | owner_bit);
  }
}

}  // namespace vorn::json::detail
