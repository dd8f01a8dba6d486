#include "platform/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/json/string_scan.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::json {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence a leading byte announces; 0 for a byte that cannot lead one.
constexpr int utf8_width(unsigned char b) {
  if (b < 0xC2) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF5) return 4;
  return 0;
}

// Ascending byte order of keys; the first bytes decide most comparisons.
inline bool key_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// The decimal exponent of the first significant digit of a number literal
// that has one; used to tell an overflowing literal from one that underflows.
long long leading_exponent(std::string_view literal) {
  std::size_t i = literal.front() == '-' ? 1 : 0;
  long long integer_digits = 0;
  long long first_significant = -1;  // its index among all mantissa digits
  long long digit_index = 0;
  for (; i < literal.size() && is_digit(literal[i]); ++i, ++digit_index, ++integer_digits) {
    if (first_significant < 0 && literal[i] != '0') first_significant = digit_index;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && is_digit(literal[i]); ++i, ++digit_index) {
      if (first_significant < 0 && literal[i] != '0') first_significant = digit_index;
    }
  }
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool negative = false;
    if (literal[i] == '+' || literal[i] == '-') negative = literal[i++] == '-';
    for (; i < literal.size(); ++i) exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  return integer_digits - 1 - first_significant + exponent;
}

}  // namespace

// ---------------------------------------------------------------- cursor and failures

int Reader::peek_past_whitespace() noexcept {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

Reader::Location Reader::location_of(std::size_t index) const noexcept {
  Location location{1, 0};
  const std::string_view before = text_.substr(0, index);
  std::size_t line_start = 0;
  for (std::size_t i = before.find('\n'); i != std::string_view::npos; i = before.find('\n', i + 1)) {
    ++location.line;
    line_start = i + 1;
  }
  location.column = index - line_start;
  return location;
}

Error Reader::error_at(std::size_t index, std::string_view message) const {
  const Location location = location_of(index);
  return Error(std::string(message), location.line, location.column);
}

Error Reader::error_here(std::string_view message) const { return error_at(index_, message); }

Error Reader::error_at_next(std::string_view message) const {
  return error_at(std::min(text_.size(), index_ + 1), message);
}

Error Reader::locate(Error error) const {
  if (error.has_position()) return error;
  return error_at(index_, error.message());
}

Error Reader::invalid_type_at_next(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      ++index_;
      if (auto word = read_word_rest("ull"); !word) return word.error();
      found = message::found_null;
      break;
    case 't':
      ++index_;
      if (auto word = read_word_rest("rue"); !word) return word.error();
      found = message::found_boolean(true);
      break;
    case 'f':
      ++index_;
      if (auto word = read_word_rest("alse"); !word) return word.error();
      found = message::found_boolean(false);
      break;
    case '-':
    case '0' ... '9': {
      auto number = read_number();
      if (!number) return number.error();
      switch (number->kind()) {
        case Kind::unsigned_integer: found = message::found_unsigned(number->as_unsigned()); break;
        case Kind::negative_integer: found = message::found_signed(number->as_negative()); break;
        default: found = message::found_float(number->as_double()); break;
      }
      break;
    }
    case '"': {
      auto text = read_string();
      if (!text) return text.error();
      found = message::found_string(*text);
      break;
    }
    case '[': found = message::found_sequence; break;
    case '{': found = message::found_map; break;
    default: return error_at_next(message::expected_value);
  }
  return error_here(message::invalid_type(found, expected));
}

std::expected<void, Error> Reader::finish() {
  if (peek_past_whitespace() >= 0) return std::unexpected(error_at_next(message::trailing_characters));
  return {};
}

// ---------------------------------------------------------------- scalars

std::expected<void, Error> Reader::read_word_rest(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return std::unexpected(error_here(message::eof_value));
    if (text_[index_++] != expected) return std::unexpected(error_here(message::expected_ident));
  }
  return {};
}

std::expected<Value, Error> Reader::read_number() {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  const std::size_t start = index_;
  const bool negative = data[index_] == '-';
  if (negative) ++index_;
  if (index_ >= size) return std::unexpected(error_here(message::eof_value));

  std::uint64_t significand = 0;
  bool overflow = false;
  const char first = data[index_++];
  if (first == '0') {
    // One leading zero only.
    if (index_ < size && is_digit(data[index_])) return std::unexpected(error_at_next(message::invalid_number));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (index_ < size && is_digit(data[index_])) {
      const auto digit = static_cast<std::uint64_t>(data[index_] - '0');
      if (!overflow) {
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        else significand = significand * 10 + digit;
      }
      ++index_;
    }
  } else {
    return std::unexpected(error_here(message::invalid_number));
  }

  bool integer = true;
  if (index_ < size && data[index_] == '.') {
    integer = false;
    const std::size_t digits = ++index_;
    while (index_ < size && is_digit(data[index_])) ++index_;
    if (index_ == digits) {
      return std::unexpected(error_at_next(index_ < size ? message::invalid_number : message::eof_value));
    }
  }
  if (index_ < size && (data[index_] == 'e' || data[index_] == 'E')) {
    integer = false;
    ++index_;
    if (index_ < size && (data[index_] == '+' || data[index_] == '-')) ++index_;
    if (index_ >= size) return std::unexpected(error_here(message::eof_value));
    if (!is_digit(data[index_++])) return std::unexpected(error_here(message::invalid_number));
    while (index_ < size && is_digit(data[index_])) ++index_;
  }

  if (integer && !overflow) {
    if (!negative) return Value::unsigned_integer(significand);
    if (significand == 0) return Value::floating(-0.0);
    constexpr std::uint64_t magnitude_of_min = std::uint64_t{1} << 63;
    if (significand < magnitude_of_min) return Value::signed_integer(-static_cast<std::int64_t>(significand));
    if (significand == magnitude_of_min) return Value::signed_integer(std::numeric_limits<std::int64_t>::min());
  }

  double value = 0;
  const auto result = std::from_chars(data + start, data + index_, value);
  if (result.ec == std::errc::result_out_of_range) {
    if (leading_exponent(text_.substr(start, index_ - start)) > 0) {
      return std::unexpected(error_here(message::number_out_of_range));
    }
    value = negative ? -0.0 : 0.0;  // too small for a double: the nearest one is zero
  }
  return Value::floating(value);
}

std::expected<std::uint16_t, Error> Reader::read_hex4() {
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    if (index_ >= text_.size()) return std::unexpected(error_here(message::eof_string));
    const int v = hex_value(text_[index_++]);
    if (v < 0) return std::unexpected(error_here(message::unexpected_end_of_hex_escape));
    n = static_cast<std::uint16_t>(n << 4 | v);
  }
  return n;
}

// After a backslash: one escape, appended unescaped to `out`.
std::expected<void, Error> Reader::read_escape(std::string& out) {
  if (index_ >= text_.size()) return std::unexpected(error_here(message::eof_string));
  switch (text_[index_++]) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error_here(message::invalid_escape));
  }
  auto unit = read_hex4();
  if (!unit) return std::unexpected(unit.error());
  char32_t code_point = *unit;
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
    // A trailing surrogate with no leading one is no character.
    return std::unexpected(error_here(message::invalid_unicode_code_point));
  }
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (index_ >= text_.size()) return std::unexpected(error_here(message::eof_string));
      if (text_[index_++] != expected) return std::unexpected(error_here(message::lone_leading_surrogate));
    }
    auto low = read_hex4();
    if (!low) return std::unexpected(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error_here(message::lone_leading_surrogate));
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
  }
  text::append_utf8(out, code_point);
  return {};
}

std::expected<std::string_view, Error> Reader::read_string() {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  ++index_;  // the opening quote
  std::size_t run_start = index_;
  bool unescaped = false;  // whether scratch_ holds the text so far
  for (;;) {
    bool non_ascii = false;
    index_ += detail::plain_string_prefix(data + index_, size - index_, non_ascii);
    if (non_ascii) {
      if (auto valid = check_utf8(run_start); !valid) return std::unexpected(valid.error());
    }
    if (index_ >= size) return std::unexpected(error_here(message::eof_string));
    const auto byte = static_cast<unsigned char>(data[index_]);
    if (byte == '"') {
      std::string_view result;
      if (unescaped) {
        scratch_.append(data + run_start, index_ - run_start);
        result = scratch_;
      } else {
        result = text_.substr(run_start, index_ - run_start);
      }
      ++index_;
      return result;
    }
    if (byte == '\\') {
      if (!unescaped) {
        scratch_.clear();
        unescaped = true;
      }
      scratch_.append(data + run_start, index_ - run_start);
      ++index_;
      if (auto escape = read_escape(scratch_); !escape) return std::unexpected(escape.error());
      run_start = index_;
      continue;
    }
    ++index_;  // a control byte
    return std::unexpected(error_here(message::control_character_in_string));
  }
}

// The bytes from `start` to the cursor, which stopped at the end of the text,
// a quote, a backslash or a control byte, must be whole UTF-8 characters. A
// failure is placed at the first byte that does not fit.
std::expected<void, Error> Reader::check_utf8(std::size_t start) {
  auto valid = text::validate_utf8(text_.substr(start, index_ - start));
  if (valid) return {};
  const std::size_t bad = start + valid.error().valid_up_to;
  if (!valid.error().error_len) {
    // The character is cut off by the byte the scan stopped at, or by the end.
    if (index_ >= text_.size()) return std::unexpected(error_here(message::eof_string));
    ++index_;
  } else if (utf8_width(static_cast<unsigned char>(text_[bad])) == 0) {
    index_ = bad + 1;
  } else {
    index_ = bad + *valid.error().error_len + 1;
  }
  return std::unexpected(error_here(message::invalid_unicode_code_point));
}

// ---------------------------------------------------------------- arrays and objects

std::expected<void, Error> Reader::enter_nesting() {
  if (--remaining_depth_ == 0) return std::unexpected(error_at_next(message::recursion_limit_exceeded));
  return {};
}

std::expected<bool, Error> Reader::next_element(bool& first) {
  int c = peek_past_whitespace();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++index_;
    c = peek_past_whitespace();
  } else if (c >= 0) {
    if (!first) return std::unexpected(error_at_next(message::expected_list_comma_or_end));
    first = false;
  } else {
    return std::unexpected(error_at_next(message::eof_list));
  }
  if (c == ']') return std::unexpected(error_at_next(message::trailing_comma));
  if (c < 0) return std::unexpected(error_at_next(message::eof_value));
  return true;
}

std::expected<void, Error> Reader::end_array() {
  switch (peek_past_whitespace()) {
    case ']': ++index_; return {};
    case ',':
      ++index_;
      if (peek_past_whitespace() == ']') return std::unexpected(error_at_next(message::trailing_comma));
      return std::unexpected(error_at_next(message::trailing_characters));
    case -1: return std::unexpected(error_at_next(message::eof_list));
    default: return std::unexpected(error_at_next(message::trailing_characters));
  }
}

std::expected<bool, Error> Reader::next_key(bool& first, std::string_view& key) {
  int c = peek_past_whitespace();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++index_;
    c = peek_past_whitespace();
  } else if (c >= 0) {
    if (!first) return std::unexpected(error_at_next(message::expected_object_comma_or_end));
    first = false;
  } else {
    return std::unexpected(error_at_next(message::eof_object));
  }
  if (c == '"') {
    auto text = read_string();
    if (!text) return std::unexpected(text.error());
    key = *text;
    return true;
  }
  if (c == '}') return std::unexpected(error_at_next(message::trailing_comma));
  if (c < 0) return std::unexpected(error_at_next(message::eof_value));
  return std::unexpected(error_at_next(message::key_must_be_a_string));
}

std::expected<void, Error> Reader::read_colon() {
  const int c = peek_past_whitespace();
  if (c == ':') {
    ++index_;
    return {};
  }
  return std::unexpected(error_at_next(c < 0 ? message::eof_object : message::expected_colon));
}

std::expected<void, Error> Reader::end_object() {
  switch (peek_past_whitespace()) {
    case '}': ++index_; return {};
    case ',': return std::unexpected(error_at_next(message::trailing_comma));
    case -1: return std::unexpected(error_at_next(message::eof_object));
    default: return std::unexpected(error_at_next(message::trailing_characters));
  }
}

// ---------------------------------------------------------------- whole values

std::expected<Value, Error> Reader::read_array() {
  if (auto nested = enter_nesting(); !nested) return std::unexpected(nested.error());
  ++index_;
  const std::size_t base = element_stack_.size();
  bool first = true;
  for (;;) {
    auto more = next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto element = read_value();
    if (!element) return std::unexpected(element.error());
    element_stack_.push_back(std::move(*element));
  }
  if (auto end = end_array(); !end) return std::unexpected(end.error());
  leave_nesting();
  Array elements(std::make_move_iterator(element_stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                 std::make_move_iterator(element_stack_.end()));
  element_stack_.resize(base);
  return Value(std::move(elements));
}

std::expected<Value, Error> Reader::read_object() {
  if (auto nested = enter_nesting(); !nested) return std::unexpected(nested.error());
  ++index_;
  const std::size_t base = member_stack_.size();
  bool first = true;
  for (;;) {
    std::string_view key_view;
    auto more = next_key(first, key_view);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // The key goes in its place first: reading the value reuses the scratch
    // buffer a key with escapes was unescaped into. The value is moved in by
    // position, since nested objects may grow the stack meanwhile.
    const std::size_t slot = member_stack_.size();
    member_stack_.emplace_back(std::string(key_view), Value());
    if (auto colon = read_colon(); !colon) return std::unexpected(colon.error());
    auto member = read_value();
    if (!member) return std::unexpected(member.error());
    member_stack_[slot].second = std::move(*member);
  }
  if (auto end = end_object(); !end) return std::unexpected(end.error());
  leave_nesting();
  // The members in ascending byte order of their keys; of equal keys the
  // last one read is kept. Mostly they come few, and often already in order.
  const std::size_t count = member_stack_.size() - base;
  const Object::Member* read = member_stack_.data() + base;
  bool ordered = true;
  for (std::size_t i = 1; i < count && ordered; ++i) ordered = key_less(read[i - 1].first, read[i].first);
  std::vector<Object::Member> members;
  members.reserve(count);
  if (ordered) {
    for (std::size_t i = 0; i < count; ++i) members.push_back(std::move(member_stack_[base + i]));
  } else {
    // A stable insertion sort of indices (a stable sort for large objects),
    // then one move of each kept member.
    member_order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) member_order_[i] = static_cast<std::uint32_t>(i);
    auto index_less = [&](std::uint32_t a, std::uint32_t b) { return key_less(read[a].first, read[b].first); };
    if (count <= 32) {
      for (std::size_t i = 1; i < count; ++i) {
        const std::uint32_t moving = member_order_[i];
        std::size_t j = i;
        for (; j > 0 && index_less(moving, member_order_[j - 1]); --j) member_order_[j] = member_order_[j - 1];
        member_order_[j] = moving;
      }
    } else {
      std::stable_sort(member_order_.begin(), member_order_.end(), index_less);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t index = member_order_[i];
      if (i + 1 < count && read[member_order_[i + 1]].first == read[index].first) continue;
      members.push_back(std::move(member_stack_[base + index]));
    }
  }
  member_stack_.resize(base);
  return Value(Object::adopt_ordered(std::move(members)));
}

std::expected<Value, Error> Reader::read_value() {
  switch (peek_past_whitespace()) {
    case -1: return std::unexpected(error_at_next(message::eof_value));
    case 'n':
      ++index_;
      if (auto word = read_word_rest("ull"); !word) return std::unexpected(word.error());
      return Value();
    case 't':
      ++index_;
      if (auto word = read_word_rest("rue"); !word) return std::unexpected(word.error());
      return Value::boolean(true);
    case 'f':
      ++index_;
      if (auto word = read_word_rest("alse"); !word) return std::unexpected(word.error());
      return Value::boolean(false);
    case '"': {
      auto text = read_string();
      if (!text) return std::unexpected(text.error());
      return Value(std::string(*text));
    }
    case '[': return read_array();
    case '{': return read_object();
    case '-':
    case '0' ... '9': return read_number();
    default: return std::unexpected(error_at_next(message::expected_value));
  }
}

std::expected<void, Error> Reader::skip_value() {
  switch (peek_past_whitespace()) {
    case '[': {
      if (auto nested = enter_nesting(); !nested) return nested;
      ++index_;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto element = skip_value(); !element) return element;
      }
      if (auto end = end_array(); !end) return end;
      leave_nesting();
      return {};
    }
    case '{': {
      if (auto nested = enter_nesting(); !nested) return nested;
      ++index_;
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto colon = read_colon(); !colon) return colon;
        if (auto member = skip_value(); !member) return member;
      }
      if (auto end = end_object(); !end) return end;
      leave_nesting();
      return {};
    }
    case '"': {
      auto text = read_string();
      if (!text) return std::unexpected(text.error());
      return {};
    }
    default: {
      auto scalar = read_value();
      if (!scalar) return std::unexpected(scalar.error());
      return {};
    }
  }
}

std::expected<Value, Error> parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}

}  // namespace vorn::json
