#pragma once
// TOML number literals: their syntax, and their decoding on request.
//
// The document path keeps integers and floats as the text written in the file
// and decodes them only when a reader asks, so that a value beyond 64 bits can
// still be named in a message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::toml {

// Whether the text is a TOML integer literal (decimal with optional sign and
// single underscores between digits, or 0x / 0o / 0b without sign).
bool is_integer_literal(std::string_view text);

// Whether the text is a TOML float literal (fraction and/or exponent, or
// inf / nan with optional sign).
bool is_float_literal(std::string_view text);

// An integer literal decoded into the narrowest of the widths tried in order:
// signed 64 bits, unsigned 64 bits, signed 128 bits, unsigned 128 bits.
class Integer {
 public:
  enum class Width { i64, u64, i128, u128 };

  Width width() const { return width_; }
  bool negative() const { return negative_; }
  // The value when it fits the type.
  std::optional<std::int64_t> to_i64() const;
  std::optional<std::uint64_t> to_u64() const;
  // Decimal text with its sign.
  std::string to_string() const;

  // Decodes a literal that `is_integer_literal` accepts; nothing when it fits
  // none of the four widths.
  static std::optional<Integer> decode(std::string_view literal);

 private:
  Integer(Width width, bool negative, unsigned __int128 magnitude)
      : width_(width), negative_(negative), magnitude_(magnitude) {}

  Width width_;
  bool negative_;
  unsigned __int128 magnitude_;
};

// Decodes a literal that `is_float_literal` accepts. Literal inf and nan give
// infinities and NaN; a finite literal beyond the f64 range gives `overflow`;
// one too small to represent gives zero.
std::optional<double> decode_float(std::string_view literal);

// A float written as decimal digits without an exponent, with the fewest
// digits that read back to the same value ("1.5", "100000000000000000000",
// "0.0000001", "-0"); "inf", "-inf" and "NaN" for the others.
std::string plain_float_text(double value);

}  // namespace vorn::toml
