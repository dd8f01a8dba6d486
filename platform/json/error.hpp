#pragma once
// A JSON reading failure: one message and, when it was found in a text, the
// line (from 1) and column (bytes of that line up to and including the byte at
// which it was found) where it was found. Every fixed text of the reader is
// named here, so the wording lives in one place; the texts of a value that
// does not fit its type are every typed reader's (platform/text/read_messages.hpp).

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/read_messages.hpp"

namespace vorn::json {

class Error {
 public:
  // A failure not (yet) tied to a place in a text.
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::size_t line, std::size_t column)
      : message_(std::move(message)), line_(line), column_(column) {}

  const std::string& message() const noexcept { return message_; }
  bool has_position() const noexcept { return line_ != 0; }
  std::size_t line() const noexcept { return line_; }      // 0 when there is no position
  std::size_t column() const noexcept { return column_; }

  // "{message} at line {line} column {column}", or the message alone without a position.
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

// The fixed texts of reading failures.
namespace message {

// Syntax.
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character_in_string =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit_exceeded = "recursion limit exceeded";

// Values that do not fit what is being read, and descriptions of what was
// found: the typed readers' shared texts.
using text::read_message::duplicate_field;
using text::read_message::invalid_length;
using text::read_message::invalid_type;
using text::read_message::invalid_value;
using text::read_message::missing_field;
using text::read_message::unknown_field;
using text::read_message::unknown_variant;

using text::read_message::found_boolean;
using text::read_message::found_map;
using text::read_message::found_null;
using text::read_message::found_sequence;
using text::read_message::found_signed;
using text::read_message::found_unit_variant;
using text::read_message::found_unsigned;
std::string found_float(double value);  // the float as the JSON text form writes it
std::string found_string(std::string_view text);

}  // namespace message
}  // namespace vorn::json
