#include "vorn-tools/src/literal_search.hpp"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorn::tools {
namespace {

using Block = unsigned char __attribute__((vector_size(16)));

constexpr bool is_lower_ascii_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// The bit that upper-case ASCII letters lack, for needle bytes that are letters.
constexpr unsigned char case_bit(unsigned char c) { return is_lower_ascii_letter(c) ? 0x20 : 0; }

bool equal_ignoring_case(const unsigned char* text, const unsigned char* needle, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if ((text[i] | case_bit(needle[i])) != needle[i]) return false;
  }
  return true;
}

// Compares the needle's first and last bytes against a vector of positions
// at a time and checks the whole needle only where both agree.
template <class Lanes>
[[gnu::always_inline]] inline std::size_t find_ignoring_case_by_vectors(const unsigned char* text, std::size_t size,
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
  for (; at + width <= end + 1; at += width) {
    Lanes head;
    Lanes tail;
    std::memcpy(&head, text + at, width);
    std::memcpy(&tail, text + at + last, width);
    const Lanes hits = reinterpret_cast<Lanes>(((head | first_fold) == first_byte) & ((tail | last_fold) == last_byte));
    std::uint64_t words[width / 8];
    std::memcpy(words, &hits, width);
    std::uint64_t any = 0;
    for (std::uint64_t word : words) any |= word;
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

// Line feeds and the first non-ASCII byte, one vector of `Lanes` at a time.
template <class Lanes>
[[gnu::always_inline]] inline TextShape shape_by_vectors(const unsigned char* data, std::size_t size) {
  constexpr std::size_t width = sizeof(Lanes);
  const Lanes line_feed = Lanes{} + '\n';
  TextShape shape;
  std::size_t at = 0;
  while (at + width <= size) {
    // Each lane counts down by one per line feed (a match is all ones); 255
    // vectors at most before the lanes are added up, so no lane wraps.
    const std::size_t group_start = at;
    const std::size_t vectors = std::min<std::size_t>((size - at) / width, 255);
    Lanes counts{};
    Lanes seen{};  // every byte OR-ed together: the top bit tells a non-ASCII byte
    for (std::size_t i = 0; i < vectors; ++i, at += width) {
      Lanes bytes;
      std::memcpy(&bytes, data + at, width);
      counts -= reinterpret_cast<Lanes>(bytes == line_feed);
      seen |= bytes;
    }
    for (std::size_t lane = 0; lane < width; ++lane) shape.line_feeds += counts[lane];
    if (shape.first_non_ascii == std::string_view::npos) {
      std::uint64_t words[width / 8];
      std::memcpy(words, &seen, width);
      std::uint64_t top_bits = 0;
      for (std::uint64_t word : words) top_bits |= word & 0x8080808080808080ULL;
      if (top_bits != 0) {
        const auto* first = std::find_if(data + group_start, data + at, [](unsigned char c) { return c >= 0x80; });
        shape.first_non_ascii = static_cast<std::size_t>(first - data);
      }
    }
  }
  for (; at < size; ++at) {
    shape.line_feeds += data[at] == '\n';
    if (data[at] >= 0x80 && shape.first_non_ascii == std::string_view::npos) shape.first_non_ascii = at;
  }
  return shape;
}

using Block32 = unsigned char __attribute__((vector_size(32)));

__attribute__((target("avx2"))) TextShape shape_avx2(const unsigned char* data, std::size_t size) {
  return shape_by_vectors<Block32>(data, size);
}

TextShape shape_sse2(const unsigned char* data, std::size_t size) { return shape_by_vectors<Block>(data, size); }

__attribute__((target("avx2"))) std::size_t find_ignoring_case_avx2(const unsigned char* text, std::size_t size,
                                                                    std::size_t from, const unsigned char* wanted,
                                                                    std::size_t wanted_size) {
  return find_ignoring_case_by_vectors<Block32>(text, size, from, wanted, wanted_size);
}

std::size_t find_ignoring_case_sse2(const unsigned char* text, std::size_t size, std::size_t from,
                                    const unsigned char* wanted, std::size_t wanted_size) {
  return find_ignoring_case_by_vectors<Block>(text, size, from, wanted, wanted_size);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

TextShape shape_of_text(std::string_view text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  return kHasAvx2 ? shape_avx2(data, text.size()) : shape_sse2(data, text.size());
}

std::size_t find_literal(std::string_view haystack, std::size_t from, std::string_view needle,
                         bool ignore_ascii_case) {
  if (from > haystack.size()) return std::string_view::npos;
  if (ignore_ascii_case) {
    const auto* text = reinterpret_cast<const unsigned char*>(haystack.data());
    const auto* wanted = reinterpret_cast<const unsigned char*>(needle.data());
    return kHasAvx2 ? find_ignoring_case_avx2(text, haystack.size(), from, wanted, needle.size())
                    : find_ignoring_case_sse2(text, haystack.size(), from, wanted, needle.size());
  }
  const void* found = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data()) : std::string_view::npos;
}

}  // namespace vorn::tools
