#include "platform/json/writer.hpp"

#include "platform/json/string_scan.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace vorn::json {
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

void append_unsigned(std::string& out, std::uint64_t n) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, result.ptr);
}

void append_signed(std::string& out, std::int64_t n) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, result.ptr);
}

void append_value(std::string& out, const Value& value, FloatStyle style) {
  switch (value.kind()) {
    case Kind::null: out += "null"; return;
    case Kind::boolean: out += value.as_bool() ? "true" : "false"; return;
    case Kind::unsigned_integer: append_unsigned(out, value.as_unsigned()); return;
    case Kind::negative_integer: append_signed(out, value.as_negative()); return;
    case Kind::floating: append_float(out, value.as_double(), style); return;
    case Kind::string: append_string(out, value.as_string()); return;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, element, style);
      }
      out.push_back(']');
      return;
    }
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, key);
        out.push_back(':');
        append_value(out, member, style);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void append_float(std::string& out, double value, FloatStyle style) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits in scientific form: "-d.ddde-XX".
  char sci[40];
  auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  std::size_t count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  ++p;  // sign
  int exponent = 0;
  std::from_chars(p, result.ptr, exponent);
  if (negative_exponent) exponent = -exponent;

  const std::string_view d(digits, count);
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += d;
    } else if (static_cast<std::size_t>(exponent) + 1 >= count) {
      out += d;
      out.append(static_cast<std::size_t>(exponent) + 1 - count, '0');
      out += ".0";
    } else {
      const std::size_t point = static_cast<std::size_t>(exponent) + 1;
      out += d.substr(0, point);
      out.push_back('.');
      out += d.substr(point);
    }
    return;
  }
  out.push_back(d[0]);
  if (count > 1) {
    out.push_back('.');
    out += d.substr(1);
  }
  out.push_back('e');
  if (exponent < 0) {
    out.push_back('-');
  } else if (style == FloatStyle::plus_exponent) {
    out.push_back('+');
  }
  append_unsigned(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  for (;;) {
    bool non_ascii = false;  // written as is
    const std::size_t plain = detail::plain_string_prefix(data + i, size - i, non_ascii);
    out.append(data + i, plain);
    i += plain;
    if (i >= size) break;
    const auto byte = static_cast<unsigned char>(data[i++]);
    const char escape = escape_table[byte];
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      out += "00";
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xF]);
    }
  }
  out.push_back('"');
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t n) {
  separate();
  append_unsigned(out_, n);
}

void Writer::signed_integer(std::int64_t n) {
  separate();
  append_signed(out_, n);
}

void Writer::floating(double d) {
  separate();
  append_float(out_, d, style_);
}

void Writer::string(std::string_view text) {
  separate();
  append_string(out_, text);
}

void Writer::value(const Value& v) {
  separate();
  append_value(out_, v, style_);
}

void Writer::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
}

void Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}

void Writer::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
}

void Writer::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
}

void Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
}

void write_json_value(const Value& value, std::string& out, FloatStyle style) { append_value(out, value, style); }

std::string json_value_to_text(const Value& value, FloatStyle style) {
  std::string out;
  out.reserve(128);
  append_value(out, value, style);
  return out;
}

std::string value_array_to_json_text(std::span<const Value> values) {
  std::string out;
  out.reserve(128);
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_value(out, values[i], FloatStyle::plus_exponent);
  }
  out.push_back(']');
  return out;
}

}  // namespace vorn::json
