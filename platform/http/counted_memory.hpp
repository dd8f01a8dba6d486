#pragma once
// The C libraries' memory, counted. libcurl and c-ares report memory running
// out as such in most places, but in some as another failure (a URL that
// could not be read, a name that could not be resolved, a hosts file that
// could not be read). Their allocations go through these functions, which
// count, per thread, the requests that fail, so that the transfer thread can
// tell a transfer that failed for want of memory from one that failed
// otherwise.

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace vorn::http::detail::counted {

void* malloc(std::size_t size) noexcept;
void* calloc(std::size_t count, std::size_t size) noexcept;
void* realloc(void* block, std::size_t size) noexcept;
char* strdup(const char* text) noexcept;
void free(void* block) noexcept;

// How many requests of the functions above failed on this thread so far.
std::uint64_t failures() noexcept;

}  // namespace vorn::http::detail::counted

namespace vorn::http::detail {

// Runs `work`; whether it stopped for want of memory (std::bad_alloc, or a
// container refused to grow). Other exceptions pass through.
template <class Work>
bool ran_out_of_memory(Work&& work) {
  try {
    work();
    return false;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return true;
}

}  // namespace vorn::http::detail
