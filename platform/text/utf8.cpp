/*
 * Validates UTF-8 by skipping runs of ASCII in words or vector chunks, then judging each multibyte
 * sequence with examine(). For texts with at least 16 bytes past their ASCII start, validate_utf8
 * first asks the wide check for a yes or no. Only when that check fails, or is not used, does it
 * walk bytewise to find the fault's index and length. decode_lossy reuses skip_ascii and examine
 * to replace each bad subpart. The code point helpers encode, or decode forward and backward, over
 * text already known valid.
 */
#include "platform/text/utf8.hpp"

#include "platform/text/utf8_wide.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace vorn::text {
namespace {

// Whether the second byte is allowed after `first` (which excludes overlong
// forms, surrogates and values above U+10FFFF).
constexpr bool second_byte_allowed(std::uint8_t first, std::uint8_t second) {
  // These four leads limit their second byte. After E0, a byte below A0 would be overlong. After
  // ED, anything from A0 up encodes a surrogate, so ED A0 80 is U+D800. After F0, a byte below 90
  // is overlong. After F4, a byte from 90 up passes U+10FFFF.
  switch (first) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_utf8_continuation(second);
  }
}

// A Step is either valid, with the bytes it spans, or invalid. An invalid step carries the bytes
// of its maximal bad subpart, or no length when the text ends inside the sequence.
struct Step {
  std::size_t length;  // bytes consumed when valid
  std::optional<std::uint8_t> error_len;
  bool valid;
};

// Examines the sequence at `i` (a non-ASCII leading byte).
inline Step examine(const std::uint8_t* data, std::size_t size, std::size_t i) {
  const std::uint8_t first = data[i];
  const int width = utf8_sequence_length(first);
  // A byte that cannot lead is a one-byte bad subpart on its own.
  if (width == 0) return {0, 1, false};
  // The text ends right after the lead. This is reported as incomplete, with no length, so a
  // stream can wait for more bytes.
  if (i + 1 >= size) return {0, std::nullopt, false};
  if (!second_byte_allowed(first, data[i + 1])) return {0, 1, false};
  if (width == 2) return {2, std::nullopt, true};
  if (i + 2 >= size) return {0, std::nullopt, false};
  // The lead and its allowed second byte form the bad subpart, so E2 82 41 reports 2.
  if (!is_utf8_continuation(data[i + 2])) return {0, 2, false};
  if (width == 3) return {3, std::nullopt, true};
  if (i + 3 >= size) return {0, std::nullopt, false};
  if (!is_utf8_continuation(data[i + 3])) return {0, 3, false};
  return {4, std::nullopt, true};
}

// Skips ASCII, sixteen bytes at a time where the vector unit allows.
inline std::size_t skip_ascii(const std::uint8_t* data, std::size_t size, std::size_t i) {
#if defined(__SSE2__)
  // The movemask packs the top bit of each of the 16 bytes into an int. Its lowest set bit is the
  // first non-ASCII byte.
  while (i + 16 <= size) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const int high_bits = _mm_movemask_epi8(chunk);
    if (high_bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high_bits)));
    i += 16;
  }
#endif
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    const std::uint64_t high = word & 0x8080808080808080ULL;
    // With the word loaded little-endian, the lowest set high bit belongs to the earliest such
    // byte, and dividing its bit position by 8 gives the offset: bit 23 means byte 2.
    if (high != 0) return i + static_cast<std::size_t>(__builtin_ctzll(high) / 8);
    i += 8;
  }
  while (i < size && data[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::size_t first_non_ascii(std::string_view text, std::size_t from) {
  // Guards skip_ascii, whose tail loop expects a start offset within the text.
  if (from >= text.size()) return text.size();
  return skip_ascii(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), from);
}

std::string Utf8Error::display() const {
  // A length means a bad sequence was found. Without one, the text stopped inside a sequence.
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

namespace {

// validate_utf8 one sequence at a time, from `i`, before which the text is valid.
std::expected<std::string_view, Utf8Error> validate_bytewise_from(std::string_view bytes, std::size_t i) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  while (true) {
    i = skip_ascii(data, size, i);
    if (i >= size) return bytes;
    const Step step = examine(data, size, i);
    // Everything before i has passed, so i is the valid_up_to of the error.
    if (!step.valid) return std::unexpected(Utf8Error{i, step.error_len});
    i += step.length;
  }
}

// Past this many bytes after its ASCII start, a text is checked wide first.
constexpr std::size_t wide_check_from_bytes = 16;

}  // namespace

std::expected<std::string_view, Utf8Error> validate_utf8(std::string_view bytes) {
  // A text that is all ASCII is valid without further work.
  const std::size_t ascii = skip_ascii(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
  if (ascii == bytes.size()) return bytes;
  // Most texts are valid: the wide check says so at once, and only a text it
  // finds fault with is walked to find where it breaks.
  if (bytes.size() - ascii >= wide_check_from_bytes && detail::has_wide_utf8_check() &&
      detail::is_valid_utf8_wide(bytes.substr(ascii))) {
    return bytes;
  }
  return validate_bytewise_from(bytes, ascii);
}

namespace detail {

std::expected<std::string_view, Utf8Error> validate_utf8_bytewise(std::string_view bytes) {
  return validate_bytewise_from(bytes, 0);
}

}  // namespace detail

std::string decode_lossy(std::string_view bytes) {
  // A valid text is copied whole, without the per-sequence walk.
  auto valid = validate_utf8(bytes);
  if (valid) return std::string(bytes);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  std::string out;
  out.reserve(size + 8);
  std::size_t i = 0;
  while (i < size) {
    const std::size_t run_end = skip_ascii(data, size, i);
    out.append(bytes.substr(i, run_end - i));
    i = run_end;
    if (i >= size) break;
    const Step step = examine(data, size, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
      i += step.length;
      continue;
    }
    // One U+FFFD stands for the whole subpart. Then the walk resumes after its bytes: for E2 82 41
    // it resumes at 41, which is kept as 'A'.
    out.append("\xEF\xBF\xBD");
    // An incomplete sequence at the end is one replacement for all its bytes.
    if (!step.error_len) break;
    i += *step.error_len;
  }
  return out;
}

// The branches follow the 1-, 2-, 3- and 4-byte limits. For example, 0xE9 becomes 0xC0|0x03 = C3
// and 0x80|0x29 = A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// There is no bounds or validity check: pos must start a complete sequence in valid text.
char32_t next_code_point(std::string_view valid, std::size_t& pos) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(valid[pos + k]); };
  const std::uint8_t first = byte(0);
  if (first < 0x80) {
    pos += 1;
    return first;
  }
  if (first < 0xE0) {
    // Because the text is valid, leads below E0 here are C2 to DF. For C3 A9, 0x03 << 6 | 0x29
    // gives 0xE9.
    const char32_t cp = (char32_t(first & 0x1F) << 6) | (byte(1) & 0x3F);
    pos += 2;
    return cp;
  }
  if (first < 0xF0) {
    const char32_t cp = (char32_t(first & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    pos += 3;
    return cp;
  }
  const char32_t cp = (char32_t(first & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                      (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  pos += 4;
  return cp;
}

char32_t previous_code_point(std::string_view valid, std::size_t& end) {
  // end must be above 0. The loop backs over continuation bytes to the lead, and then the forward
  // reader decodes from there.
  std::size_t start = end - 1;
  while (start > 0 && is_utf8_continuation(static_cast<std::uint8_t>(valid[start]))) --start;
  std::size_t pos = start;
  const char32_t cp = next_code_point(valid, pos);
  end = start;
  return cp;
}

}  // namespace vorn::text
