/*
 * Counts the line feeds of a text and finds its first non-ASCII byte in one pass over vectors of
 * bytes, and finds literals through memmem or a case-ignoring search. One template does the scan
 * for both 16-byte and 32-byte vectors. shape_of_text uses the AVX2 build when a flag, read once
 * at start-up, says the processor has AVX2, and the 16-byte build otherwise; both give the same
 * result for the same text.
 */
#include "vorn-tools/src/literal_search.hpp"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/text/find_ignoring_case.hpp"

namespace vorn::tools {
namespace {

using Block = unsigned char __attribute__((vector_size(16)));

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
    // A matching lane is all ones, so subtracting it adds one modulo 256. Capping a group at 255
    // vectors keeps every lane at most 255; 256 vectors full of line feeds would wrap a lane to 0.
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
      // The group's OR is tested before any byte is scanned, so a group with no high bit costs no
      // byte scan. Once a position is known, later groups skip this test.
      std::uint64_t words[width / 8];
      std::memcpy(words, &seen, width);
      std::uint64_t top_bits = 0;
      for (std::uint64_t word : words) top_bits |= word & 0x8080808080808080ULL;
      if (top_bits != 0) {
        // No earlier group had a high byte, so the first one lies in this group, and a
        // byte-by-byte rescan of the group finds it.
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

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

TextShape shape_of_text(std::string_view text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  return kHasAvx2 ? shape_avx2(data, text.size()) : shape_sse2(data, text.size());
}

std::size_t find_literal(std::string_view haystack, std::size_t from, std::string_view needle,
                         bool ignore_ascii_case) {
  // A start past the end finds nothing, rather than forming a negative length.
  if (from > haystack.size()) return std::string_view::npos;
  if (ignore_ascii_case) return text::find_ignoring_ascii_case(haystack, from, needle);
  const void* found = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data()) : std::string_view::npos;
}

}  // namespace vorn::tools
