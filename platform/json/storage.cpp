#include "platform/json/storage.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/runtime/fork.hpp"

namespace vorn::json::detail {

void* heap_allocate(std::size_t bytes) {
  void* block = std::malloc(bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void heap_free(void* block) noexcept { std::free(block); }

namespace {

// The first chunk is small, so that a small value costs little; each further
// one doubles, up to a size past which doubling would only waste address space.
// The second starts at the size the tree is expected to take, when that is
// known: a large tree then lands in one or two chunks, which come back from
// the cache of mapped chunks below instead of as fresh memory.
constexpr std::size_t first_chunk_bytes = 512;
constexpr std::size_t largest_chunk_bytes = std::size_t{32} << 20;

// Chunks from this size on are mapped on their own, aligned for huge pages
// where the system offers them on request: a large tree then costs one page
// fault per 2 MiB instead of one per 4 KiB.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

}  // namespace

struct Arena::Chunk {
  Chunk* previous;
  std::size_t mapped_bytes;  // 0 for a chunk from the heap
};

namespace {

constexpr std::size_t chunk_head = (sizeof(Arena::Chunk) + 7) & ~std::size_t{7};

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Mapped chunks of dropped trees, kept for the next large tree: a fresh
// mapping costs a page fault and the zeroing of every page it touches, which
// for a tree of tens of MiB is a quarter of the time it takes to read. At
// most `cache_limit_bytes` are kept; the system may take their pages back
// under memory pressure (they are handed back as free, not unmapped).
class ChunkCache {
 public:
  constexpr ChunkCache() = default;

  // A kept chunk of `bytes` to `bytes` and a quarter, or none.
  void* take(std::size_t bytes, std::size_t& mapped_bytes) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (entries_[i].bytes < bytes || entries_[i].bytes - bytes > bytes / 4) continue;
      const Entry entry = entries_[i];
      entries_[i] = entries_[--count_];
      kept_bytes_ -= entry.bytes;
      mapped_bytes = entry.bytes;
      return entry.chunk;
    }
    return nullptr;
  }
  // Keeps a chunk when there is room; false when the caller must unmap it.
  bool keep(void* chunk, std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    if (count_ == max_entries || kept_bytes_ + bytes > cache_limit_bytes) return false;
#if defined(MADV_FREE)
    madvise(chunk, bytes, MADV_FREE);
#endif
    entries_[count_++] = Entry{chunk, bytes};
    kept_bytes_ += bytes;
    return true;
  }

  // A fork finds the cache whole: a child reads JSON with it too.
  void hold_for_fork() noexcept { mutex_.lock(); }
  void release_after_fork() noexcept { mutex_.unlock(); }

 private:
  static constexpr std::size_t max_entries = 8;
  static constexpr std::size_t cache_limit_bytes = std::size_t{96} << 20;
  struct Entry {
    void* chunk;
    std::size_t bytes;
  };
  std::mutex mutex_;
  Entry entries_[max_entries]{};
  std::size_t count_ = 0;
  std::size_t kept_bytes_ = 0;
};

// Trivially destructible, so trees dropped while the program exits still find it.
constinit ChunkCache the_chunk_cache;
ChunkCache& chunk_cache() { return the_chunk_cache; }
const rt::fork::Part chunk_cache_takes_part_in_forks({
    .prepare = [] () noexcept { the_chunk_cache.hold_for_fork(); },
    .parent = [] () noexcept { the_chunk_cache.release_after_fork(); },
    .child = [] () noexcept { the_chunk_cache.release_after_fork(); },
});
#endif

// A chunk of `usable` bytes after its head.
void* allocate_chunk(std::size_t usable, std::size_t& mapped_bytes) {
  mapped_bytes = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (usable >= huge_page_bytes) {
    const std::size_t bytes = (chunk_head + usable + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    if (void* kept = chunk_cache().take(bytes, mapped_bytes)) return kept;
    void* mapped = mmap(nullptr, bytes + huge_page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
      // Keep the aligned part of the mapping.
      const auto start = reinterpret_cast<std::uintptr_t>(mapped);
      const std::uintptr_t aligned = (start + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
      if (aligned > start) munmap(mapped, aligned - start);
      const std::size_t tail = huge_page_bytes - (aligned - start);
      if (tail) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
      madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
      mapped_bytes = bytes;
      return reinterpret_cast<void*>(aligned);
    }
  }
#endif
  return heap_allocate(chunk_head + usable);
}

void free_chunk(void* chunk, std::size_t mapped_bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapped_bytes) {
    if (!chunk_cache().keep(chunk, mapped_bytes)) munmap(chunk, mapped_bytes);
    return;
  }
#endif
  heap_free(chunk);
}

}  // namespace

Arena* Arena::create(std::size_t expected_bytes) {
  constexpr std::size_t head = (chunk_head + sizeof(Arena) + 7) & ~std::size_t{7};
  char* memory = static_cast<char*>(heap_allocate(head + first_chunk_bytes));
  auto* chunk = new (memory) Chunk{nullptr, 0};
  auto* arena = new (memory + chunk_head) Arena();
  arena->chunks_ = chunk;
  arena->cursor_ = memory + head;
  arena->limit_ = memory + head + first_chunk_bytes;
  arena->next_chunk_ = std::bit_ceil(std::clamp(expected_bytes, first_chunk_bytes * 2, largest_chunk_bytes));
  return arena;
}

void* Arena::allocate_in_new_chunk(std::size_t bytes) {
  std::size_t mapped_bytes = 0;
  if (bytes > next_chunk_ / 4) {
    // A large block gets a chunk of its own; the current chunk stays in use.
    char* memory = static_cast<char*>(allocate_chunk(bytes, mapped_bytes));
    chunks_ = new (memory) Chunk{chunks_, mapped_bytes};
    return memory + chunk_head;
  }
  const std::size_t usable = next_chunk_;
  char* memory = static_cast<char*>(allocate_chunk(usable, mapped_bytes));
  chunks_ = new (memory) Chunk{chunks_, mapped_bytes};
  next_chunk_ = std::min(next_chunk_ * 2, largest_chunk_bytes);
  cursor_ = memory + chunk_head + bytes;
  limit_ = memory + chunk_head + usable;
  return memory + chunk_head;
}

void Arena::destroy() noexcept {
  // The oldest chunk holds the arena itself: it is the last one freed.
  for (Chunk* chunk = chunks_; chunk;) {
    Chunk* previous = chunk->previous;
    free_chunk(chunk, chunk->mapped_bytes);
    chunk = previous;
  }
}

void init_cell(void* cell, std::string_view text, Arena* arena) {
  auto* bytes = static_cast<char*>(cell);
  if (text.size() <= inline_text_capacity) {
    std::memset(bytes, 0, inline_text_capacity);
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
    bytes[14] = static_cast<char>(text.size());
    return;
  }
  auto* header = static_cast<TextHeader*>(arena ? arena->allocate(sizeof(TextHeader) + text.size())
                                                : heap_allocate(sizeof(TextHeader) + text.size()));
  header->arena_word = arena ? arena_storage_word(arena) : 0;
  header->size = text.size();
  std::memcpy(header + 1, text.data(), text.size());
  std::memset(bytes, 0, inline_text_capacity);
  set_cell_word(bytes, reinterpret_cast<std::uintptr_t>(header));
  bytes[14] = static_cast<char>(long_text);
}

}  // namespace vorn::json::detail
