/*
 * Creates, parses, formats and hashes 16-byte session ids in UUID text forms, and hashes model id
 * strings. Parsing tells four layouts apart by length alone: 32 bare hex digits, 36 hyphenated, 38
 * in braces, and 45 after "urn:uuid:". The wrapped forms strip their wrapper and reuse the
 * hyphenated parser with an offset, so fault positions count within the whole input. Failures come
 * back as message text, and both hashes pass through host_hash.
 */
#include "vorn-core/src/identifiers.hpp"

#include <fmt/format.h>

#include "platform/fs/system_random.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/os_error.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::core {

namespace {

// The bits are reinterpreted as signed, so the all-ones value becomes -1, and that one value is
// replaced by -2; the result is never -1.
std::int64_t host_hash(std::uint64_t bits) {
  const auto hash = static_cast<std::int64_t>(bits);
  return hash == -1 ? -2 : hash;
}

// The character at `index` of `text` for a fault message, and its position
// counted from 1 in the whole input.
std::string invalid_character(std::string_view text, std::size_t index, std::size_t offset) {
  // The offending character may be several bytes long.
  std::size_t end = index + 1;
  while (end < text.size() && text::is_utf8_continuation(static_cast<std::uint8_t>(text[end]))) ++end;
  // The position is one-based over bytes of the whole input: in a braced id the inner text starts
  // at offset 1, so a bad character at inner index 2 is reported at 4.
  return fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
                     "found `{}` at {}",
                     text.substr(index, end - index), offset + index + 1);
}

// Precondition: digits holds at least 32 characters. Two are read per byte, high nibble first, so
// "a5" becomes 0xa5.
std::expected<SessionId, std::string> parse_digits(std::string_view digits, std::size_t offset) {
  SessionId id{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int value = text::hex_digit_value(digits[i]);
    if (value < 0) return std::unexpected(invalid_character(digits, i, offset));
    id[i / 2] = static_cast<std::uint8_t>(id[i / 2] << 4 | value);
  }
  return id;
}

std::expected<SessionId, std::string> parse_hyphenated(std::string_view text, std::size_t offset) {
  static constexpr std::array<std::size_t, 5> kGroupLengths{8, 4, 4, 4, 12};
  std::string digits;
  std::size_t group = 0;
  std::size_t group_start = 0;
  // The loop runs one step past the end, so the end of the text closes the last group just as a
  // hyphen does. A leading, doubled or trailing hyphen makes a group of length 0, which fails the
  // length check.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '-') {
      if (text::hex_digit_value(text[i]) < 0) return std::unexpected(invalid_character(text, i, offset));
      digits += text[i];
      continue;
    }
    const std::size_t length = i - group_start;
    if (group >= kGroupLengths.size()) {
      return std::unexpected(fmt::format("invalid group count: expected 5, found {}", group + 1));
    }
    if (length != kGroupLengths[group]) {
      return std::unexpected(fmt::format("invalid group length in group {}: expected {}, found {}", group,
                                         kGroupLengths[group], length));
    }
    ++group;
    group_start = i + 1;
  }
  if (group != kGroupLengths.size()) {
    return std::unexpected(fmt::format("invalid group count: expected 5, found {}", group));
  }
  return parse_digits(digits, offset);
}

}  // namespace

std::int64_t model_id_hash(std::string_view id) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : id) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return host_hash(hash);
}

std::expected<SessionId, std::string> new_session_id() {
  SessionId id{};
  if (auto filled = fs::fill_system_random(id); !filled) {
    return std::unexpected("could not retrieve random bytes for uuid: " + text::os_error_text(filled.error().code));
  }
  // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to 10, marking a version 4
  // UUID of the RFC 4122 variant.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

std::expected<SessionId, std::string> parse_session_id(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, 0);
    case 36:
      return parse_hyphenated(text, 0);
    case 38:
      if (text.front() != '{') return std::unexpected(invalid_character(text, 0, 0));
      if (text.back() != '}') return std::unexpected(invalid_character(text, 37, 0));
      // A missing "{" is reported at position 1 and a missing "}" at 38.
      return parse_hyphenated(text.substr(1, 36), 1);
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::unexpected(invalid_character(text, 0, 0));
      return parse_hyphenated(text.substr(9), 9);
    default:
      return std::unexpected(
          fmt::format("invalid length: expected length 32 for simple format, found {}", text.size()));
  }
}

std::string session_id_text(const SessionId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving lowercase groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[id[i] >> 4];
    text += kDigits[id[i] & 0x0F];
  }
  return text;
}

std::int64_t session_id_hash(const SessionId& id) {
  std::uint64_t bits = 0;
  // Bytes 0 to 7 are read little-endian; bytes 8 to 15 don't affect the hash.
  for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{id[i]} << (8 * i);
  return host_hash(bits);
}

}  // namespace vorn::core
