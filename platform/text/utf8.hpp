#pragma once
// UTF-8: validation with the position and length of the first bad sequence,
// lossy decoding, and code point stepping over text already known valid.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::text {

struct Utf8Error {
  std::size_t valid_up_to;                // bytes before the first bad sequence
  std::optional<std::uint8_t> error_len;  // its length (1 to 3); empty when the text ends inside it

  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string display() const;
};

// The text itself when it is valid UTF-8, else where and how it breaks.
std::expected<std::string_view, Utf8Error> validate_utf8(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return validate_utf8(bytes).has_value(); }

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
