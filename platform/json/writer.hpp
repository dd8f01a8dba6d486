#pragma once
// The compact JSON text form: no whitespace outside strings and no line feed
// at the end; object members in ascending byte order of their keys (records
// write their own field order through the Writer); strings with the minimal
// escapes; integers in decimal; floats in their shortest round-trip digits.
//
// A float whose decimal exponent E (of its first significant digit) lies in
// [-5, 15] is written without exponent: 1.0, 100.0, 0.00001, 123.45,
// 1000000000000000.0. Otherwise as digits with an exponent, whose sign the
// style decides for positive exponents: 1e+16 (FloatStyle::plus_exponent) or
// 1e16 (FloatStyle::bare_exponent); a negative one is always 1.5e-7. Zero is
// 0.0 and negative zero -0.0; a non-finite float, which a Value never holds,
// is written null.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace vorn::json {

enum class FloatStyle : std::uint8_t {
  plus_exponent,  // 1e+16: every JSON text the harness writes
  bare_exponent,  // 1e16: the task reply's wire form
};

// Appends the text of a float (nothing else) in the given style.
void append_float(std::string& out, double value, FloatStyle style);

// Appends a JSON string: the text in double quotes with the escapes \" \\ \b
// \t \n \f \r and \u00xx (lower-case hex) for the other bytes below 0x20.
// Every other byte, "/", 0x7F and non-ASCII UTF-8 included, is written as is.
void append_string(std::string& out, std::string_view text);

// Appends JSON text to a buffer, placing the commas itself. Values inside an
// object follow a key(); a record's fields are written with key() in the
// record's own order.
class Writer {
 public:
  explicit Writer(std::string& out, FloatStyle style = FloatStyle::plus_exponent) noexcept
      : out_(out), style_(style) {}

  void null();
  void boolean(bool b);
  void unsigned_integer(std::uint64_t n);
  void signed_integer(std::int64_t n);
  void floating(double d);
  void string(std::string_view text);
  void value(const Value& v);

  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view name);
  void end_object();

  FloatStyle style() const noexcept { return style_; }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
  }

  std::string& out_;
  FloatStyle style_;
  bool need_comma_ = false;
};

// Appends the value's JSON text; never fails.
void write_json_value(const Value& value, std::string& out, FloatStyle style = FloatStyle::plus_exponent);

// The value's JSON text in a new buffer (which starts with room for 128 bytes).
std::string json_value_to_text(const Value& value, FloatStyle style = FloatStyle::plus_exponent);

// The JSON text of an array holding the values.
std::string value_array_to_json_text(std::span<const Value> values);

}  // namespace vorn::json
