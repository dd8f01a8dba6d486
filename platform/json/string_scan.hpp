#pragma once
// The inner loop of reading and writing JSON strings: finding the next byte
// that a string cannot hold as it is (a double quote, a backslash or a control
// byte below 0x20). Sixteen bytes at a time where SSE2 is available, eight
// otherwise. And the copy of a short text. Internal to platform/json.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::json::detail {

// Copies `size` bytes, at most 32, with fixed-size copies that may overlap:
// cheaper than a call to memcpy for the short texts most keys and values are.
inline void copy_short_text(char* to, const char* from, std::size_t size) noexcept {
  if (size > 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

#if defined(__SSE2__)
// One bit per byte of `v` that needs an escape.
inline unsigned escape_mask(__m128i v) noexcept {
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), control);
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// Whether none of the first `size` (at most 16) bytes at `p` needs an
// escape; `p` must have 16 readable bytes.
inline bool short_text_is_plain(const char* p, std::size_t size) noexcept {
#if defined(__SSE2__)
  const unsigned in_text = (1u << size) - 1;
  return (escape_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) & in_text) == 0;
#else
  bool plain = true;
  for (std::size_t k = 0; k < size; ++k) {
    const auto b = static_cast<unsigned char>(p[k]);
    plain &= b >= 0x20 && b != '"' && b != '\\';
  }
  return plain;
#endif
}

// Copies the leading bytes of [from, from + n) that need no escape to `to`,
// which has room for n bytes; returns their number. Sixteen bytes at a time
// where SSE2 is available: a block is stored whole, and the bytes past the
// first that needs an escape are written over later.
inline std::size_t copy_plain_prefix(char* to, const char* from, std::size_t n) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    if (const unsigned mask = escape_mask(v)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(from[i]);
    if (b == '"' || b == '\\' || b < 0x20) break;
    to[i] = from[i];
  }
  return i;
}

// The number of leading bytes of [p, p + n) that need no escape; sets
// `saw_non_ascii` when any of those bytes is 0x80 or above.
inline std::size_t plain_string_prefix(const char* p, std::size_t n, bool& saw_non_ascii) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned special_mask = escape_mask(v);
    const unsigned high_mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (special_mask == 0) {
      saw_non_ascii |= high_mask != 0;
      continue;
    }
    const int first = __builtin_ctz(special_mask);
    saw_non_ascii |= (high_mask & ((1u << first) - 1)) != 0;
    return i + static_cast<std::size_t>(first);
  }
#else
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const bool below_space = ((w - ones * 0x20) & ~w & highs) != 0;
    if (below_space || has_zero(w ^ (ones * '"')) || has_zero(w ^ (ones * '\\'))) break;
    saw_non_ascii |= (w & highs) != 0;
  }
#endif
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b == '"' || b == '\\' || b < 0x20) break;
    saw_non_ascii |= b >= 0x80;
  }
  return i;
}

}  // namespace vorn::json::detail
