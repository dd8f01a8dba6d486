#include "platform/json/string_escape.hpp"

#include <array>
#include <cstring>

#include "platform/json/string_scan.hpp"

#if defined(__x86_64__) && defined(__SSE2__) && defined(__GNUC__)
#define VORN_JSON_ESCAPE_32 1
#include <immintrin.h>
#endif

namespace vorn::json::detail {
namespace {

// For each byte: 0 when written as is, else the letter after the backslash
// ('u' for the \u00xx form).
constexpr std::array<char, 256> escape_table = [] {
  std::array<char, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Writes the \u00xx escape of a control byte; returns its end. Out of line:
// the rare case would otherwise take the block loops' registers.
[[gnu::noinline]] char* put_hex_escape(char* at, unsigned char byte) noexcept {
  static constexpr char hex[] = "0123456789abcdef";
  at[0] = '\\';
  at[1] = 'u';
  at[2] = '0';
  at[3] = '0';
  at[4] = hex[byte >> 4];
  at[5] = hex[byte & 0xF];
  return at + 6;
}

// Writes the escape of `byte`, one that needs an escape; returns its end.
inline char* put_escape(char* at, unsigned char byte) noexcept {
  const char escape = escape_table[byte];
  if (escape == 'u') [[unlikely]] return put_hex_escape(at, byte);
  at[0] = '\\';
  at[1] = escape;
  return at + 2;
}

}  // namespace

char* escape_text_bytewise(char* to, const char* from, std::size_t size) noexcept {
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(from[i]);
    if (escape_table[byte] == 0) {
      *to++ = static_cast<char>(byte);
    } else {
      to = put_escape(to, byte);
    }
  }
  return to;
}

#if defined(__SSE2__)
char* escape_text_16(char* to, const char* from, std::size_t size) noexcept {
  constexpr std::size_t block = 16;
  std::size_t i = 0;
  // The block loop stops one block before the end: a block with escapes
  // reads up to a block past itself when its rest is stored again.
  for (; i + 2 * block <= size; i += block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    const unsigned escapes = escape_mask(bytes);
    if (escapes == 0) {
      to += block;
      continue;
    }
    std::size_t done = 0;  // the bytes of the block written: the stored ones are right up to the next escape
    for (unsigned left = escapes; left != 0; left &= left - 1) {
      const auto escape = static_cast<std::size_t>(__builtin_ctz(left));
      to = put_escape(to + (escape - done), static_cast<unsigned char>(from[i + escape]));
      done = escape + 1;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + done)));
    }
    to += block - done;
  }
  // The last one or two blocks, past which the text's bytes end.
  if (size - i >= block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    const unsigned escapes = escape_mask(bytes);
    if (escapes == 0) {
      to += block;
    } else {
      const auto plain = static_cast<std::size_t>(__builtin_ctz(escapes));
      to = escape_text_bytewise(to + plain, from + i + plain, block - plain);
    }
    i += block;
  }
  const std::size_t rest = size - i;
  if (rest > 0 && size >= block) {
    // The block that ends with the text: when none of its bytes needs an
    // escape, those before the rest were written as they are, and it is
    // stored over them whole.
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - block));
    if (escape_mask(last) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to - (block - rest)), last);
      return to + rest;
    }
  }
  return escape_text_bytewise(to, from + i, rest);
}
#endif

#if defined(VORN_JSON_ESCAPE_32)

bool has_escape_text_32() noexcept {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

[[gnu::target("avx2")]] char* escape_text_32(char* to, const char* from, std::size_t size) noexcept {
  constexpr std::size_t block = 32;
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i last_control = _mm256_set1_epi8(0x1F);
  std::size_t i = 0;
  for (; i + 2 * block <= size; i += block) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
    const __m256i special = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, quote), _mm256_cmpeq_epi8(bytes, backslash)),
        _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, last_control), bytes));
    const auto escapes = static_cast<unsigned>(_mm256_movemask_epi8(special));
    if (escapes == 0) {
      to += block;
      continue;
    }
    std::size_t done = 0;
    for (unsigned left = escapes; left != 0; left &= left - 1) {
      const auto escape = static_cast<std::size_t>(__builtin_ctz(left));
      to = put_escape(to + (escape - done), static_cast<unsigned char>(from[i + escape]));
      done = escape + 1;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + done)));
    }
    to += block - done;
  }
  // Leave no upper halves in use for the 16-byte code that follows.
  _mm256_zeroupper();
  return escape_text_16(to, from + i, size - i);
}

#else

bool has_escape_text_32() noexcept { return false; }
char* escape_text_32(char* to, const char* from, std::size_t size) noexcept { return escape_text(to, from, size); }

#endif

char* escape_text(char* to, const char* from, std::size_t size) noexcept {
#if defined(VORN_JSON_ESCAPE_32)
  if (size >= 64 && has_escape_text_32()) return escape_text_32(to, from, size);
#endif
#if defined(__SSE2__)
  return escape_text_16(to, from, size);
#else
  return escape_text_bytewise(to, from, size);
#endif
}

}  // namespace vorn::json::detail
