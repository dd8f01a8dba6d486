#include "platform/json/writer.hpp"

#include "platform/json/string_escape.hpp"
#include "platform/json/string_scan.hpp"
#include "platform/meta/thread_cache.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vorn::json {
namespace {

// The end of a text being written: room is made in large steps and filled
// through a pointer, which spares a check per byte; the text is cut to what
// was written when the Output goes away.
class Output {
 public:
  explicit Output(std::string& out) : out_(out), size_(out.size()) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { out_.resize(size_); }

  // Room for `n` more bytes; write them, then commit the end.
  char* room(std::size_t n) {
    if (out_.size() - size_ < n) [[unlikely]] grow(n);
    return out_.data() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - out_.data()); }
  void put(char c) {
    *room(1) = c;
    ++size_;
  }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
  }

 private:
  // The bytes past size_ are scratch: they need no clearing.
  [[gnu::noinline]] void grow(std::size_t n) {
    out_.resize_and_overwrite(std::max(out_.size() * 2, size_ + n + 256), [](char*, std::size_t size) { return size; });
  }

  std::string& out_;
  std::size_t size_;
};

template <class Integer>
void put_integer(Output& out, Integer n) {
  char* at = out.room(24);
  out.commit(std::to_chars(at, at + 24, n).ptr);
}

constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The shortest digits that read back as `magnitude` (positive, finite), into
// `digits` (room for 20), with the decimal exponent of the first one; returns
// their count. Most floats in documents are short decimals: for a magnitude
// from 1e-5 up to 1e15 that some decimal of at most 15 significant digits
// reads back as, that decimal is the only one of so few digits that does,
// so its digits without trailing zeros are the shortest. It is found with
// one multiplication and checked with one division, both exact in their
// operands. Other floats take the general shortest-digits conversion.
std::size_t shortest_digits(double magnitude, char* digits, int& exponent) {
  if (magnitude >= 1e-5 && magnitude < 1e15) {
    // Digits of the integer part; below 1, minus the zeros after the point.
    int integer_digits = 0;
    if (magnitude >= 1) {
      while (integer_digits < 15 && magnitude >= exact_powers_of_ten[integer_digits]) ++integer_digits;
    } else {
      while (integer_digits > -4 && magnitude < 1 / exact_powers_of_ten[1 - integer_digits]) --integer_digits;
    }
    int scale = 15 - integer_digits;  // fraction digits of a 15-digit decimal
    auto significand = static_cast<std::uint64_t>(magnitude * exact_powers_of_ten[scale] + 0.5);
    if (significand < 1'000'000'000'000'000 &&
        static_cast<double>(significand) / exact_powers_of_ten[scale] == magnitude) {
      while (significand % 10 == 0) {
        significand /= 10;
        --scale;
      }
      const std::size_t count = static_cast<std::size_t>(std::to_chars(digits, digits + 20, significand).ptr - digits);
      exponent = static_cast<int>(count) - 1 - scale;
      return count;
    }
  }
  // "d.ddde-XX", of which the digits and the exponent are taken.
  char sci[40];
  const auto result = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific);
  const char* p = sci;
  std::size_t count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  ++p;  // sign
  std::from_chars(p, result.ptr, exponent);
  if (negative_exponent) exponent = -exponent;
  return count;
}

// The text of a float in the given style, into `out` (room for 40 bytes);
// returns its end.
char* format_float(char* out, double value, FloatStyle style) {
  if (!std::isfinite(value)) return std::copy_n("null", 4, out);
  if (std::signbit(value)) *out++ = '-';
  char digits[20];
  int exponent = 0;
  const std::size_t count = value == 0 ? (digits[0] = '0', 1) : shortest_digits(std::fabs(value), digits, exponent);

  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      *out++ = '0';
      *out++ = '.';
      out = std::fill_n(out, -exponent - 1, '0');
      return std::copy_n(digits, count, out);
    }
    const auto point = static_cast<std::size_t>(exponent) + 1;
    if (point >= count) {
      out = std::copy_n(digits, count, out);
      out = std::fill_n(out, point - count, '0');
      *out++ = '.';
      *out++ = '0';
      return out;
    }
    out = std::copy_n(digits, point, out);
    *out++ = '.';
    return std::copy_n(digits + point, count - point, out);
  }
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    out = std::copy_n(digits + 1, count - 1, out);
  }
  *out++ = 'e';
  if (exponent < 0) {
    *out++ = '-';
  } else if (style == FloatStyle::plus_exponent) {
    *out++ = '+';
  }
  return std::to_chars(out, out + 8, exponent < 0 ? -exponent : exponent).ptr;
}

void put_float(Output& out, double value, FloatStyle style) {
  char* at = out.room(40);
  out.commit(format_float(at, value, style));
}

void put_string(Output& out, std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  // The text goes in pieces, each with room for escapes of all its bytes.
  constexpr std::size_t piece = std::size_t{1} << 16;
  constexpr std::size_t slack = 32;
  char* at = out.room(6 * std::min(size, piece) + slack + 2);
  *at++ = '"';
  if (size <= 32 && detail::copy_short_text_if_plain(at, data, size)) {
    // Short texts, keys mostly, rarely need escapes.
    at[size] = '"';
    out.commit(at + size + 1);
    return;
  }
  for (std::size_t offset = 0;;) {
    const std::size_t count = std::min(piece, size - offset);
    at = detail::escape_text(at, data + offset, count);
    offset += count;
    if (offset == size) break;
    out.commit(at);
    at = out.room(6 * std::min(piece, size - offset) + slack + 1);
  }
  *at++ = '"';
  out.commit(at);
}

void put_value(Output& out, const Value& value, FloatStyle style) {
  switch (value.kind()) {
    case Kind::null: out.put("null"); return;
    case Kind::boolean: out.put(value.as_bool() ? std::string_view("true") : std::string_view("false")); return;
    case Kind::unsigned_integer: put_integer(out, value.as_unsigned()); return;
    case Kind::negative_integer: put_integer(out, value.as_negative()); return;
    case Kind::floating: put_float(out, value.as_double(), style); return;
    case Kind::string: put_string(out, value.as_string()); return;
    case Kind::array: {
      out.put('[');
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) out.put(',');
        first = false;
        put_value(out, element, style);
      }
      out.put(']');
      return;
    }
    case Kind::object: {
      out.put('{');
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out.put(',');
        first = false;
        put_string(out, key);
        out.put(':');
        put_value(out, member, style);
      }
      out.put('}');
      return;
    }
  }
}

// A value is written into a buffer the thread keeps and appended from there
// at once: written into its destination, a large text would be copied at
// every step of its growth, each copy into fresh memory. The thread keeps at
// most `largest_kept_bytes` of buffer.
constexpr std::size_t largest_kept_bytes = std::size_t{16} << 20;

using ValueBuffers = meta::ThreadCache<std::string, struct ValueBufferTag>;

void append_value(std::string& out, const Value& value, FloatStyle style) {
  // Null when the thread's key cannot be set: the value is then written into
  // a buffer of this call.
  std::string* kept = ValueBuffers::get();
  std::string own;
  std::string& buffer = kept ? *kept : own;
  buffer.clear();
  {
    Output output(buffer);
    put_value(output, value, style);
  }
  out.append(buffer);
  if (buffer.capacity() > largest_kept_bytes) std::string().swap(buffer);
}

void append_unsigned(std::string& out, std::uint64_t n) {
  Output output(out);
  put_integer(output, n);
}

void append_signed(std::string& out, std::int64_t n) {
  Output output(out);
  put_integer(output, n);
}

}  // namespace

void append_float(std::string& out, double value, FloatStyle style) {
  Output output(out);
  put_float(output, value, style);
}

void append_string(std::string& out, std::string_view text) {
  Output output(out);
  put_string(output, text);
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
