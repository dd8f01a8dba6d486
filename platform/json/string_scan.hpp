#pragma once
// The inner loops of reading and writing JSON strings: finding the next byte
// that a string cannot hold as it is (a double quote, a backslash or a control
// byte below 0x20), and copying short texts. Internal to platform/json.
//
// Each scan comes in a way every processor runs (words of eight bytes, or
// single bytes) and one sixteen bytes at a time where SSE2 is available; the
// name without suffix is the widest this build has. Both ways give the same
// results, which the tests check on this build's processor.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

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

// Copies a text of at most 32 bytes to `to` and returns whether none of its
// bytes needs an escape (`to` holds the copy either way). It reads only the
// text's bytes. One byte at a time, which every processor runs.
inline bool copy_short_text_if_plain_bytewise(char* to, const char* from, std::size_t size) noexcept {
  copy_short_text(to, from, size);
  bool plain = true;
  for (std::size_t k = 0; k < size; ++k) {
    const auto b = static_cast<unsigned char>(from[k]);
    plain &= b >= 0x20 && b != '"' && b != '\\';
  }
  return plain;
}

// Copies a text of one to two words as its first and its last word, which
// may overlap, and returns them.
template <class Word>
inline std::pair<Word, Word> copy_two_words(char* to, const char* from, std::size_t size) noexcept {
  Word first;
  Word last;
  std::memcpy(&first, from, sizeof(Word));
  std::memcpy(&last, from + size - sizeof(Word), sizeof(Word));
  std::memcpy(to, &first, sizeof(Word));
  std::memcpy(to + size - sizeof(Word), &last, sizeof(Word));
  return {first, last};
}

#if defined(__SSE2__)
// The same, from words that cover the text, checked together.
inline bool copy_short_text_if_plain_16(char* to, const char* from, std::size_t size) noexcept {
  __m128i words;
  unsigned in_text;
  if (size > 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - 16), last);
    return (escape_mask(first) | escape_mask(last)) == 0;
  }
  if (size >= 8) {
    const auto [first, last] = copy_two_words<std::uint64_t>(to, from, size);
    words = _mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(first));
    in_text = 0xFFFF;
  } else if (size >= 4) {
    const auto [first, last] = copy_two_words<std::uint32_t>(to, from, size);
    words = _mm_set_epi32(0, 0, static_cast<int>(last), static_cast<int>(first));
    in_text = 0xFF;
  } else if (size > 0) {
    const auto first = static_cast<unsigned char>(from[0]);
    const auto middle = static_cast<unsigned char>(from[size / 2]);
    const auto last = static_cast<unsigned char>(from[size - 1]);
    to[0] = static_cast<char>(first);
    to[size / 2] = static_cast<char>(middle);
    to[size - 1] = static_cast<char>(last);
    words = _mm_cvtsi32_si128(static_cast<int>(first | middle << 8 | last << 16));
    in_text = 0x7;
  } else {
    return true;
  }
  return (escape_mask(words) & in_text) == 0;
}
#endif

inline bool copy_short_text_if_plain(char* to, const char* from, std::size_t size) noexcept {
#if defined(__SSE2__)
  return copy_short_text_if_plain_16(to, from, size);
#else
  return copy_short_text_if_plain_bytewise(to, from, size);
#endif
}

// The number of leading bytes of [p, p + n) that need no escape; sets
// `saw_non_ascii` when any of those bytes is 0x80 or above. Eight bytes at a
// time, as words, which every processor runs.
inline std::size_t plain_string_prefix_words(const char* p, std::size_t n, bool& saw_non_ascii) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const bool below_space = ((w - ones * 0x20) & ~w & highs) != 0;
    if (below_space || has_zero(w ^ (ones * '"')) || has_zero(w ^ (ones * '\\'))) break;
    saw_non_ascii |= (w & highs) != 0;
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b == '"' || b == '\\' || b < 0x20) break;
    saw_non_ascii |= b >= 0x80;
  }
  return i;
}

#if defined(__SSE2__)
// The same, sixteen bytes at a time.
inline std::size_t plain_string_prefix_16(const char* p, std::size_t n, bool& saw_non_ascii) {
  std::size_t i = 0;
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
  return i + plain_string_prefix_words(p + i, n - i, saw_non_ascii);
}
#endif

inline std::size_t plain_string_prefix(const char* p, std::size_t n, bool& saw_non_ascii) {
#if defined(__SSE2__)
  return plain_string_prefix_16(p, n, saw_non_ascii);
#else
  return plain_string_prefix_words(p, n, saw_non_ascii);
#endif
}

}  // namespace vorn::json::detail
