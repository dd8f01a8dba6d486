/*
 * Finds a lower-case needle in a haystack, ignoring ASCII case. Wherever the needle byte is a
 * lower-case letter, 0x20 is ORed into the haystack byte before it is compared with the needle
 * byte. find_ignoring_ascii_case checks the bounds, then uses 32-byte lanes when the CPU reported
 * AVX2 at start-up and 16-byte lanes otherwise. Both widths run the same template, which screens a
 * block of starts at once by the needle's first and last bytes, confirms the candidates byte by
 * byte, and then tries the remaining starts one at a time.
 */
#include "platform/text/find_ignoring_case.hpp"

#include <cstdint>
#include <cstring>

#include "platform/text/ascii.hpp"

namespace vorn::text {
namespace {

// The bit that upper-case ASCII letters lack, for needle bytes that are letters.
constexpr unsigned char case_bit(unsigned char c) { return is_ascii_lower(static_cast<char>(c)) ? 0x20 : 0; }

bool equal_ignoring_case(const unsigned char* text, const unsigned char* needle, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    // Needle 'k' (0x6B) matches text 'K' (0x4B | 0x20 = 0x6B) and 'k'. A needle byte that is not a
    // lower-case letter gets no bit and must match exactly.
    if ((text[i] | case_bit(needle[i])) != needle[i]) return false;
  }
  return true;
}

// Compares the needle's first and last bytes against a vector of positions
// at a time and checks the whole needle only where both agree.
template <class Lanes>
[[gnu::always_inline]] inline std::size_t find_by_vectors(const unsigned char* text, std::size_t size,
                                                          std::size_t from, const unsigned char* wanted,
                                                          std::size_t wanted_size) {
  constexpr std::size_t width = sizeof(Lanes);
  const std::size_t last = wanted_size - 1;
  if (size < wanted_size) return std::string_view::npos;
  const std::size_t end = size - wanted_size;  // the last possible start
  const Lanes first_byte = Lanes{} + wanted[0];
  const Lanes last_byte = Lanes{} + wanted[last];
  const Lanes first_fold = Lanes{} + case_bit(wanted[0]);
  const Lanes last_fold = Lanes{} + case_bit(wanted[last]);
  std::size_t at = from;
  // Takes whole blocks only while every start in the block is ≤ end, which keeps the tail load
  // inside the text. With size 40, needle 5 and width 16, end is 35: blocks run at 0 and 16, and
  // starts 32 to 35 go to the byte loop below.
  for (; at + width <= end + 1; at += width) {
    Lanes head;
    Lanes tail;
    std::memcpy(&head, text + at, width);
    std::memcpy(&tail, text + at + last, width);
    // Vector comparison yields all ones in a lane where both bytes match and zero elsewhere.
    const Lanes hits = reinterpret_cast<Lanes>(((head | first_fold) == first_byte) & ((tail | last_fold) == last_byte));
    std::uint64_t words[width / 8];
    std::memcpy(words, &hits, width);
    std::uint64_t any = 0;
    for (std::uint64_t word : words) any |= word;
    // A block with no lane set skips its byte-by-byte checks entirely.
    if (any == 0) continue;
    for (std::size_t lane = 0; lane < width; ++lane) {
      if (hits[lane] != 0 && equal_ignoring_case(text + at + lane, wanted, wanted_size)) return at + lane;
    }
  }
  for (; at <= end; ++at) {
    if (equal_ignoring_case(text + at, wanted, wanted_size)) return at;
  }
  return std::string_view::npos;
}

using Block16 = unsigned char __attribute__((vector_size(16)));
using Block32 = unsigned char __attribute__((vector_size(32)));

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t find_avx2(const unsigned char* text, std::size_t size, std::size_t from,
                                                      const unsigned char* wanted, std::size_t wanted_size) {
  return find_by_vectors<Block32>(text, size, from, wanted, wanted_size);
}

// Queried once during static initialization, not on each search.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// Sixteen lanes: SSE2 on x86-64, the target's own vectors (or plain code) elsewhere.
std::size_t find_16(const unsigned char* text, std::size_t size, std::size_t from, const unsigned char* wanted,
                    std::size_t wanted_size) {
  return find_by_vectors<Block16>(text, size, from, wanted, wanted_size);
}

}  // namespace

std::size_t find_ignoring_ascii_case(std::string_view haystack, std::size_t from, std::string_view lower_needle) {
  // `from` may equal the size; an empty needle is then found there, and a non-empty one is not.
  if (from > haystack.size()) return std::string_view::npos;
  if (lower_needle.empty()) return from;
  const auto* text = reinterpret_cast<const unsigned char*>(haystack.data());
  const auto* wanted = reinterpret_cast<const unsigned char*>(lower_needle.data());
#if defined(__x86_64__)
  if (kHasAvx2) return find_avx2(text, haystack.size(), from, wanted, lower_needle.size());
#endif
  return find_16(text, haystack.size(), from, wanted, lower_needle.size());
}

}  // namespace vorn::text
