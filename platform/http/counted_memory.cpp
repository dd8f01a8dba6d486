#include "platform/http/counted_memory.hpp"

#include <cstdlib>
#include <cstring>

namespace vorn::http::detail::counted {
namespace {

constinit thread_local std::uint64_t failed = 0;

void* noted(void* block) noexcept {
  if (block == nullptr) ++failed;
  return block;
}

}  // namespace

void* malloc(std::size_t size) noexcept { return noted(std::malloc(size)); }
void* calloc(std::size_t count, std::size_t size) noexcept { return noted(std::calloc(count, size)); }
void* realloc(void* block, std::size_t size) noexcept {
  void* grown = std::realloc(block, size);
  if (grown == nullptr && size != 0) ++failed;  // shrinking to nothing frees
  return grown;
}
// Copied by way of malloc rather than by the C library's strdup: a sanitizer
// runtime serves that one itself, where neither the count here nor a test's
// allocation seam would see it.
char* strdup(const char* text) noexcept {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(counted::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}
void free(void* block) noexcept { std::free(block); }

std::uint64_t failures() noexcept { return failed; }

}  // namespace vorn::http::detail::counted
