// The blocks of the read tree's record buffers: small ones from the
// allocator, large ones mapped apart and grown by remapping.

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/toml/document.hpp"

namespace vorn::toml::detail {
namespace {

// Where a block is mapped apart: large enough that a mapping's page
// rounding and system calls cost nothing beside it, and that documents of
// ordinary size, read again and again, reuse the allocator's memory rather
// than fault in fresh pages each time.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

}  // namespace

void* grow_block(void* data, bool& mapped, std::size_t used, std::size_t capacity, std::size_t bytes) {
#if defined(__linux__)
  if (bytes >= kMappedFrom) {
    void* grown = mapped ? mremap(data, capacity, bytes, MREMAP_MAYMOVE)
                         : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    if (!mapped) {
      if (used > 0) std::memcpy(grown, data, used);
      std::free(data);
      mapped = true;
    }
    return grown;
  }
#else
  (void)used;
  (void)capacity;
  (void)mapped;
#endif
  void* grown = std::realloc(data, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

void free_block(void* data, bool mapped, std::size_t capacity) {
#if defined(__linux__)
  if (mapped) {
    munmap(data, capacity);
    return;
  }
#else
  (void)mapped;
  (void)capacity;
#endif
  std::free(data);
}

}  // namespace vorn::toml::detail
