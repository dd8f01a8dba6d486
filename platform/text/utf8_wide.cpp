#include "platform/text/utf8_wide.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__) && defined(__GNUC__)
#define VORN_UTF8_WIDE 1
#include <immintrin.h>
#endif

namespace vorn::text::detail {

#if defined(VORN_UTF8_WIDE)
namespace {

// Every fault of UTF-8 shows in a pair of adjacent bytes, except a missing
// third or fourth byte. Each pair is classified by three table look-ups: by
// the high and the low half of its first byte and the high half of its
// second; a bit set in all three names a fault of the pair.
constexpr std::uint8_t too_short = 1 << 0;   // a lead byte followed by a lead or an ASCII byte
constexpr std::uint8_t too_long = 1 << 1;    // an ASCII byte followed by a continuation byte
constexpr std::uint8_t overlong_3 = 1 << 2;  // E0 followed by 80..9F
constexpr std::uint8_t too_large = 1 << 3;   // F4..FF followed by 90..BF
constexpr std::uint8_t surrogate = 1 << 4;   // ED followed by A0..BF
constexpr std::uint8_t overlong_2 = 1 << 5;  // C0 or C1 followed by a continuation byte
constexpr std::uint8_t overlong_4 = 1 << 6;  // F0 followed by 80..8F; F5..FF followed by 80..8F alike
// A continuation byte after a continuation byte: a fault unless the second
// is the third or fourth byte of a sequence, which the check below tells.
constexpr std::uint8_t two_continuations = 1 << 7;
// The faults any first byte whose high half allows them shows, whatever its low half.
constexpr std::uint8_t any_low_half = too_short | too_long | two_continuations;

constexpr std::uint8_t first_high_half[16] = {
    too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,  // 0xxx: ASCII
    two_continuations, two_continuations, two_continuations, two_continuations,      // 10xx: continuation
    too_short | overlong_2,                                                          // 1100: C0..CF
    too_short,                                                                       // 1101: D0..DF
    too_short | overlong_3 | surrogate,                                              // 1110: E0..EF
    too_short | too_large | overlong_4,                                              // 1111: F0..FF
};

constexpr std::uint8_t first_low_half[16] = {
    any_low_half | overlong_3 | overlong_2 | overlong_4,     // x0: C0, E0, F0
    any_low_half | overlong_2,                               // x1: C1
    any_low_half,
    any_low_half,
    any_low_half | too_large,                                // x4: F4
    any_low_half | too_large | overlong_4,                   // x5..xF: F5..FF
    any_low_half | too_large | overlong_4,
    any_low_half | too_large | overlong_4,
    any_low_half | too_large | overlong_4,
    any_low_half | too_large | overlong_4,
    any_low_half | too_large | overlong_4,
    any_low_half | too_large | overlong_4,
    any_low_half | too_large | overlong_4,
    any_low_half | too_large | overlong_4 | surrogate,       // xD: ED
    any_low_half | too_large | overlong_4,
    any_low_half | too_large | overlong_4,
};

constexpr std::uint8_t second_high_half[16] = {
    too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,  // ASCII
    too_long | overlong_2 | two_continuations | overlong_3 | overlong_4,                    // 80..8F
    too_long | overlong_2 | two_continuations | overlong_3 | too_large,                     // 90..9F
    too_long | overlong_2 | two_continuations | surrogate | too_large,                      // A0..AF
    too_long | overlong_2 | two_continuations | surrogate | too_large,                      // B0..BF
    too_short, too_short, too_short, too_short,                                             // leads
};

[[gnu::target("avx2")]] inline __m256i table(const std::uint8_t (&halves)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(halves)));
}

[[gnu::target("avx2")]] inline __m256i high_halves(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

// A byte set where the block `input`, which follows `previous`, shows a fault.
[[gnu::target("avx2")]] inline __m256i block_faults(__m256i input, __m256i previous, __m256i first_high,
                                                    __m256i first_low, __m256i second_high) {
  // The byte one, two and three places before each byte of the block.
  const __m256i carried = _mm256_permute2x128_si256(previous, input, 0x21);
  const __m256i before_1 = _mm256_alignr_epi8(input, carried, 15);
  const __m256i before_2 = _mm256_alignr_epi8(input, carried, 14);
  const __m256i before_3 = _mm256_alignr_epi8(input, carried, 13);
  const __m256i pair_faults = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(first_high, high_halves(before_1)),
                       _mm256_shuffle_epi8(first_low, _mm256_and_si256(before_1, _mm256_set1_epi8(0x0F)))),
      _mm256_shuffle_epi8(second_high, high_halves(input)));
  // Bit 7 where a byte must continue a sequence as its third or fourth
  // byte: two places after a lead of three or four bytes (E0..FF), or three
  // after one of four (F0..FF). There two_continuations is expected, and
  // its absence is the fault.
  const __m256i third = _mm256_subs_epu8(before_2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(before_3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(pair_faults, must_continue);
}

[[gnu::target("avx2")]] bool valid_avx2(const unsigned char* data, std::size_t size) noexcept {
  const __m256i first_high = table(first_high_half);
  const __m256i first_low = table(first_low_half);
  const __m256i second_high = table(second_high_half);
  // What comes before the text counts as ASCII.
  __m256i previous = _mm256_setzero_si256();
  __m256i faults = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    faults = _mm256_or_si256(faults, block_faults(input, previous, first_high, first_low, second_high));
    previous = input;
  }
  // The last bytes, followed by zeros: a sequence the end cuts off shows as
  // one an ASCII byte cuts off, and at least one zero follows the text.
  alignas(32) unsigned char last[32] = {};
  std::memcpy(last, data + i, size - i);
  const __m256i input = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
  faults = _mm256_or_si256(faults, block_faults(input, previous, first_high, first_low, second_high));
  return _mm256_testz_si256(faults, faults) != 0;
}

}  // namespace

bool has_wide_utf8_check() noexcept {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool is_valid_utf8_wide(std::string_view bytes) noexcept {
  return valid_avx2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

#else

bool has_wide_utf8_check() noexcept { return false; }
bool is_valid_utf8_wide(std::string_view) noexcept { return false; }

#endif

}  // namespace vorn::text::detail
