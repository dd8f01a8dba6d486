#pragma once
// UTF-8: validation with the position and length of the first bad sequence,
// lossy decoding, code point stepping over text already known valid, and the
// byte classes all of these are built on.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::text {

// Whether `byte` continues a sequence (10xxxxxx) rather than starting one.
constexpr bool is_utf8_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence a leading byte announces: 1 for ASCII, 2 to 4
// for a lead, 0 for a byte that cannot lead (a continuation byte, C0 and C1,
// which could only start overlong forms, and F5 to FF, beyond U+10FFFF).
constexpr int utf8_sequence_length(std::uint8_t byte) {
  if (byte < 0x80) return 1;
  if (byte < 0xC2) return 0;
  if (byte < 0xE0) return 2;
  if (byte < 0xF0) return 3;
  if (byte < 0xF5) return 4;
  return 0;
}

// The index of the first byte at or after `from` that is not ASCII, or
// text.size() when there is none (also when `from` is past the end). Scans
// sixteen bytes at a time where the vector unit allows.
std::size_t first_non_ascii(std::string_view text, std::size_t from = 0);

struct Utf8Error {
  std::size_t valid_up_to;                // bytes before the first bad sequence
  std::optional<std::uint8_t> error_len;  // its length (1 to 3); empty when the text ends inside it

  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string display() const;
};

// The text itself when it is valid UTF-8, else where and how it breaks.
// ASCII is skipped sixteen bytes at a time with SSE2 (eight at a time
// elsewhere); each other sequence is checked on its own.
std::expected<std::string_view, Utf8Error> validate_utf8(std::string_view bytes);

// Whether `bytes` is valid UTF-8. Most texts of records and keys are short
// and ASCII: up to sixteen bytes those are decided here, with two loads and
// no call; anything else goes to validate_utf8.
inline bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size <= 16) {
    std::uint64_t high = 0;
    if (size >= 8) {
      std::uint64_t first;
      std::uint64_t last;
      std::memcpy(&first, data, 8);
      std::memcpy(&last, data + size - 8, 8);
      high = first | last;
    } else if (size >= 4) {
      std::uint32_t first;
      std::uint32_t last;
      std::memcpy(&first, data, 4);
      std::memcpy(&last, data + size - 4, 4);
      high = first | last;
    } else {
      for (std::size_t i = 0; i < size; ++i) high |= data[i];
    }
    if ((high & 0x8080808080808080ULL) == 0) return true;
  }
  return validate_utf8(bytes).has_value();
}

// Validates a text that arrives in pieces cut anywhere, and finds the same
// first fault, at the same index, as validate_utf8 over the whole text. The
// valid bytes are handed on in order, never a code point split in two; after
// the first invalid sequence nothing more is. A sequence cut by the end of a
// piece waits (at most 3 bytes) for the next one.
class Utf8Stream {
 public:
  // Hands `emit` the valid bytes that `piece` completes.
  template <class Emit>
  void feed(std::string_view piece, Emit&& emit) {
    if (error_) return;
    while (!carry_.empty() && !piece.empty()) {
      carry_.push_back(piece.front());
      piece.remove_prefix(1);
      auto whole = validate_utf8(carry_);
      if (whole) {
        emit(std::string_view(carry_));
        offset_ += carry_.size();
        carry_.clear();
      } else if (whole.error().error_len) {
        error_ = Utf8Error{offset_, whole.error().error_len};
        return;
      }
    }
    if (piece.empty()) return;
    auto valid = validate_utf8(piece);
    const std::size_t good = valid ? piece.size() : valid.error().valid_up_to;
    if (good > 0) emit(piece.substr(0, good));
    offset_ += good;
    if (valid) return;
    if (valid.error().error_len) error_ = Utf8Error{offset_, valid.error().error_len};
    else carry_.assign(piece.substr(good));
  }
  // The text ended: a sequence still waiting is cut off.
  void finish() {
    if (!error_ && !carry_.empty()) error_ = Utf8Error{offset_, std::nullopt};
  }
  // The first fault so far (after finish(), of the whole text).
  const std::optional<Utf8Error>& error() const noexcept { return error_; }

 private:
  std::size_t offset_ = 0;  // valid bytes handed on
  std::string carry_;       // the start of a sequence cut by the end of a piece
  std::optional<Utf8Error> error_;
};

// Valid UTF-8 in which each maximal invalid subpart is replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point (which must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// Reads the code point at `pos` of valid UTF-8 text and advances `pos`.
char32_t next_code_point(std::string_view valid, std::size_t& pos);

// Reads the code point ending at `end` of valid UTF-8 text and moves `end` back to its start.
char32_t previous_code_point(std::string_view valid, std::size_t& end);

}  // namespace vorn::text
