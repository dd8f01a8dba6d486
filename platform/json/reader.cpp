#include "platform/json/reader.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/json/string_scan.hpp"
#include "platform/meta/thread_cache.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::json {
namespace {

// The byte an escape of one letter stands for; 0 for any other letter.
constexpr char simple_escape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// The powers of ten a double holds exactly.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Whether the keys of `count` members ascend strictly in byte order.
inline bool keys_ascend(const Object::Member* members, std::size_t count) noexcept {
  std::uint64_t previous = detail::text_prefix(&members[0].first);
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint64_t prefix = detail::text_prefix(&members[i].first);
    if (prefix < previous || (prefix == previous && !(members[i - 1].first.view() < members[i].first.view()))) {
      return false;
    }
    previous = prefix;
  }
  return true;
}

// The decimal exponent of the first significant digit of a number literal
// that has one; used to tell an overflowing literal from one that underflows.
long long leading_exponent(std::string_view literal) {
  std::size_t i = literal.front() == '-' ? 1 : 0;
  long long integer_digits = 0;
  long long first_significant = -1;  // its index among all mantissa digits
  long long digit_index = 0;
  for (; i < literal.size() && text::is_ascii_digit(literal[i]); ++i, ++digit_index, ++integer_digits) {
    if (first_significant < 0 && literal[i] != '0') first_significant = digit_index;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && text::is_ascii_digit(literal[i]); ++i, ++digit_index) {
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

namespace detail {
namespace {

// The spare storage of build stacks, per thread. Storage past
// `largest_kept_bytes` is freed rather than kept: a thread keeps at most that
// much after reading a large document.
constexpr std::size_t largest_kept_bytes = std::size_t{16} << 20;

struct SpareStack {
  StackStorage storage = {};
  ~SpareStack() { std::free(storage.items); }
};
using SpareStacks = meta::ThreadCache<SpareStack>;

}  // namespace

// The spare is null when the thread's key cannot be set: there is then no
// storage to take, and storage given back is freed.
StackStorage take_stack_storage() noexcept {
  SpareStack* spare = SpareStacks::get();
  return spare ? std::exchange(spare->storage, {}) : StackStorage{};
}

void keep_stack_storage(StackStorage storage) noexcept {
  SpareStack* spare = SpareStacks::get();
  if (!spare || storage.bytes > largest_kept_bytes || storage.bytes <= spare->storage.bytes) {
    std::free(storage.items);
    return;
  }
  std::free(spare->storage.items);
  spare->storage = storage;
}

}  // namespace detail

// ---------------------------------------------------------------- cursor and failures

int Reader::peek_past_whitespace_slow() noexcept {
  while (index_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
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
  Value number;
  if (auto read = build_number(number); !read) return std::unexpected(std::move(read.error()));
  return number;
}

std::expected<void, Error> Reader::build_number(Value& out, bool check_range) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  const std::size_t start = index_;
  const bool negative = data[index_] == '-';
  if (negative) ++index_;
  if (index_ >= size) return std::unexpected(error_here(message::eof_value));

  // All digits, of the integer and the fraction, as one integer while they fit.
  std::uint64_t significand = 0;
  bool overflow = false;
  auto take_digit = [&](char c) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (overflow) return;
    if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    else significand = significand * 10 + digit;
  };
  // Nineteen digits always fit: they are read without a check for overflow.
  constexpr std::size_t unchecked_digits = 19;
  auto take_digits = [&](std::size_t taken) {
    const std::size_t unchecked_end = std::min(size, index_ + (unchecked_digits - taken));
    while (index_ < unchecked_end && text::is_ascii_digit(data[index_])) significand = significand * 10 + (data[index_++] - '0');
    while (index_ < size && text::is_ascii_digit(data[index_])) take_digit(data[index_++]);
  };
  const std::size_t digits_start = index_;
  const char first = data[index_++];
  if (first == '0') {
    // One leading zero only.
    if (index_ < size && text::is_ascii_digit(data[index_])) return std::unexpected(error_at_next(message::invalid_number));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    take_digits(1);
  } else {
    return std::unexpected(error_here(message::invalid_number));
  }

  bool integer = true;
  const bool integer_overflow = overflow;
  long long fraction_digits = 0;
  if (index_ < size && data[index_] == '.') {
    integer = false;
    const std::size_t digits = ++index_;
    const std::size_t taken = overflow ? unchecked_digits : std::min(unchecked_digits, index_ - 1 - digits_start);
    take_digits(taken);
    if (index_ == digits) {
      return std::unexpected(error_at_next(index_ < size ? message::invalid_number : message::eof_value));
    }
    fraction_digits = static_cast<long long>(index_ - digits);
  }
  long long exponent = 0;
  if (index_ < size && (data[index_] == 'e' || data[index_] == 'E')) {
    integer = false;
    ++index_;
    bool negative_exponent = false;
    if (index_ < size && (data[index_] == '+' || data[index_] == '-')) negative_exponent = data[index_++] == '-';
    if (index_ >= size) return std::unexpected(error_here(message::eof_value));
    if (!text::is_ascii_digit(data[index_])) {
      ++index_;
      return std::unexpected(error_here(message::invalid_number));
    }
    while (index_ < size && text::is_ascii_digit(data[index_])) {
      exponent = std::min(exponent * 10 + (data[index_++] - '0'), 1'000'000'000LL);
    }
    if (negative_exponent) exponent = -exponent;
  }

  if (integer && !integer_overflow) {
    if (!negative) {
      out.set_scalar(Kind::unsigned_integer, significand);
      return {};
    }
    constexpr std::uint64_t magnitude_of_min = std::uint64_t{1} << 63;
    if (significand == 0) {
      out.set_scalar(Kind::floating, std::bit_cast<std::uint64_t>(-0.0));
      return {};
    }
    if (significand <= magnitude_of_min) {
      // The two's complement of the magnitude is the negative integer.
      out.set_scalar(Kind::negative_integer, ~significand + 1);
      return {};
    }
  }

  // A significand and a power of ten both exact in a double give the
  // correctly rounded value in one multiplication or division.
  const long long scale = exponent - fraction_digits;
  if (!overflow && significand <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    double value = static_cast<double>(significand);
    value = scale < 0 ? value / exact_powers_of_ten[-scale] : value * exact_powers_of_ten[scale];
    out.set_scalar(Kind::floating, std::bit_cast<std::uint64_t>(negative ? -value : value));
    return {};
  }

  double value = 0;
  const auto result = std::from_chars(data + start, data + index_, value);
  if (result.ec == std::errc::result_out_of_range) {
    if (check_range && leading_exponent(text_.substr(start, index_ - start)) > 0) {
      return std::unexpected(error_here(message::number_out_of_range));
    }
    value = negative ? -0.0 : 0.0;  // too small for a double: the nearest one is zero
  }
  out.set_scalar(Kind::floating, std::bit_cast<std::uint64_t>(value));  // from_chars gives only finite values
  return {};
}

std::expected<std::uint16_t, Error> Reader::read_hex4() {
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    if (index_ >= text_.size()) return std::unexpected(error_here(message::eof_string));
    const int v = text::hex_digit_value(text_[index_++]);
    if (v < 0) return std::unexpected(error_here(message::unexpected_end_of_hex_escape));
    n = static_cast<std::uint16_t>(n << 4 | v);
  }
  return n;
}

// After a backslash: one escape, appended unescaped to `out`.
std::expected<void, Error> Reader::read_escape(std::string& out) {
  if (index_ >= text_.size()) return std::unexpected(error_here(message::eof_string));
  const char letter = text_[index_++];
  if (const char simple = simple_escape(letter); simple != 0) {
    out.push_back(simple);
    return {};
  }
  if (letter != 'u') return std::unexpected(error_here(message::invalid_escape));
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
  } else if (text::utf8_sequence_length(static_cast<std::uint8_t>(text_[bad])) == 0) {
    // A byte that cannot lead a character (never ASCII: a failure starts at
    // such a byte or at a lead whose sequence breaks).
    index_ = bad + 1;
  } else {
    index_ = bad + *valid.error().error_len + 1;
  }
  return std::unexpected(error_here(message::invalid_unicode_code_point));
}

// ---------------------------------------------------------------- arrays and objects

Error Reader::nesting_too_deep() const { return error_at_next(message::recursion_limit_exceeded); }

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

Reader::~Reader() {
  if (arena_) arena_->release();
  if (parts_.items) detail::keep_stack_storage(parts_);
}

detail::Arena& Reader::arena() {
  if (!arena_) arena_ = detail::Arena::create(expected_tree_bytes_);
  return *arena_;
}

Value* Reader::grow_parts() {
  const std::size_t bytes = parts_.bytes ? parts_.bytes * 2 : 64 * sizeof(Value);
  void* items = std::realloc(parts_.items, bytes);
  if (!items) throw std::bad_alloc();
  parts_ = {items, bytes};
  return static_cast<Value*>(items);
}

namespace {

// Skips whitespace from `p`; returns the next byte, or -1 at `end`.
inline int skip_whitespace(const char*& p, const char* end) noexcept {
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++p;
  }
  return -1;
}

// The byte at `p` past any whitespace, or -1 at `end`. Every byte that may
// start a value or separate one is above the space, which decides at once in
// text without whitespace.
inline int next_byte(const char*& p, const char* end) noexcept {
  if (p < end && static_cast<unsigned char>(*p) > ' ') return static_cast<unsigned char>(*p);
  return skip_whitespace(p, end);
}

// Whether the four bytes at `p` (which has them) are `word`'s.
inline bool four_bytes_are(const char* p, const char* word) noexcept {
  std::uint32_t have;
  std::uint32_t want;
  std::memcpy(&have, p, 4);
  std::memcpy(&want, word, 4);
  return have == want;
}

// At '-' or a digit (`p`): reads the common numbers, an integer of at most
// nineteen digits or a decimal of at most nineteen digits in all without
// exponent, into the kind and first word of a Value, and returns false
// (having read nothing) for any other, which build_number reads. Both take
// the same digits to the same value.
// `digits_end_early` tells that the text's last byte is no digit, so that a
// run of digits ends before the text does.
template <bool digits_end_early>
inline bool scan_number(const char*& p, const char* end, Kind& kind, std::uint64_t& word) noexcept {
  auto is_digit_at = [end](const char* at) { return (digits_end_early || at < end) && text::is_ascii_digit(*at); };
  const char* at = p;
  const bool negative = *at == '-';
  at += negative;
  // A run of digits that starts inside the text ends inside it.
  if (at == end) return false;
  const char* const digits = at;
  std::uint64_t significand = 0;
  while (is_digit_at(at)) significand = significand * 10 + static_cast<unsigned>(*at++ - '0');
  const auto integer_digits = static_cast<std::size_t>(at - digits);
  // Nineteen digits always fit in 64 bits; one leading zero only.
  if (integer_digits == 0 || integer_digits > 19 || (*digits == '0' && integer_digits > 1)) return false;
  if (at < end && (*at == '.' || *at == 'e' || *at == 'E')) {
    if (*at != '.') return false;
    const char* const fraction = ++at;
    if (at == end) return false;
    while (is_digit_at(at)) significand = significand * 10 + static_cast<unsigned>(*at++ - '0');
    const auto fraction_digits = static_cast<std::size_t>(at - fraction);
    if (fraction_digits == 0 || integer_digits + fraction_digits > 19) return false;
    if (at < end && (*at == 'e' || *at == 'E')) return false;
    // A significand and a power of ten both exact in a double give the
    // correctly rounded value in one division.
    if (significand > (std::uint64_t{1} << 53)) return false;
    const double value = static_cast<double>(significand) / exact_powers_of_ten[fraction_digits];
    kind = Kind::floating;
    word = std::bit_cast<std::uint64_t>(negative ? -value : value);
  } else if (!negative) {
    kind = Kind::unsigned_integer;
    word = significand;
  } else if (significand == 0) {
    kind = Kind::floating;
    word = std::bit_cast<std::uint64_t>(-0.0);
  } else if (significand <= (std::uint64_t{1} << 63)) {
    // The two's complement of the magnitude is the negative integer.
    kind = Kind::negative_integer;
    word = ~significand + 1;
  } else {
    return false;
  }
  p = at;
  return true;
}

// Moves `count` parts of the build stack into a block, bit for bit. Most
// containers are small: a loop of 16-byte copies is cheaper for them than a
// call to memcpy.
inline void move_parts(void* to, const Value* from, std::size_t count) noexcept {
  if (count > 16) {
    std::memcpy(to, static_cast<const void*>(from), count * sizeof(Value));
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(static_cast<char*>(to) + i * sizeof(Value), static_cast<const void*>(from + i), sizeof(Value));
  }
}

}  // namespace

void Reader::set_text(void* cell, std::string_view text) {
  const std::size_t size = text.size();
  auto* bytes = static_cast<char*>(cell);
  if (size <= detail::inline_text_capacity) {
    // Fixed-size copies that may overlap; the bytes past the length are left
    // as they are (nothing reads them).
    detail::copy_short_text(bytes, text.data(), size);
    bytes[14] = static_cast<char>(size);
    return;
  }
  auto* header = static_cast<detail::TextHeader*>(arena().allocate(sizeof(detail::TextHeader) + size));
  header->arena_word = detail::arena_storage_word(arena_);
  header->size = size;
  if (size <= 32) {
    detail::copy_short_text(reinterpret_cast<char*>(header + 1), text.data(), size);
  } else {
    std::memcpy(header + 1, text.data(), size);
  }
  detail::set_cell_word(bytes, reinterpret_cast<std::uintptr_t>(header));
  bytes[14] = static_cast<char>(detail::long_text);
}

// At '"' (`p`): a string of at most 31 bytes of plain ASCII, the most
// common, found from its first two blocks of sixteen bytes and stored in the
// text cell `cell`. One of at most fourteen bytes is stored with the block
// that holds it (the bytes past the length are left as they are: nothing
// reads them), its length after it. Returns false, having read nothing, for
// any other string.
[[gnu::always_inline]] inline bool Reader::read_plain_text(const char*& p, const char* end, void* cell) {
#if defined(__SSE2__)
  // The length comes from the quotes alone, which is the shortest way to the
  // next part of the text; that no byte before the quote needs a closer look
  // is checked beside it.
  if (end - p < 17) return false;
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('"'))));
  const auto length = static_cast<unsigned>(__builtin_ctz(quotes | 0x10000u));
  const unsigned others = detail::escape_mask(block) | static_cast<unsigned>(_mm_movemask_epi8(block));
  if (length <= detail::inline_text_capacity) {
    if ((others & ((1u << length) - 1)) != 0) return false;
    _mm_storeu_si128(static_cast<__m128i*>(cell), block);
    static_cast<char*>(cell)[14] = static_cast<char>(length);
    p += length + 2;
    return true;
  }
  if (others != 0 || end - p < 33) return false;
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 17));
  const auto second_quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(second, _mm_set1_epi8('"'))));
  if (second_quotes == 0) return false;
  const auto second_length = static_cast<unsigned>(__builtin_ctz(second_quotes));
  const unsigned second_others = detail::escape_mask(second) | static_cast<unsigned>(_mm_movemask_epi8(second));
  if ((second_others & ((1u << second_length) - 1)) != 0) return false;
  set_text(cell, std::string_view(p + 1, 16 + second_length));
  p += 16 + second_length + 2;
  return true;
#else
  (void)p, (void)end, (void)cell;
  return false;
#endif
}

// At '"' (`p`): reads a well-formed string and returns where it ends, or
// null for any other string, which read_string reads again to report where
// it fails. The UTF-8 of the text is checked once, after unescaping: an escape
// gives whole characters, never a byte that could complete or continue the
// bytes around it, so the unescaped text is valid exactly when every run of
// bytes between escapes is.
const char* Reader::scan_string(const char* p, const char* end, std::string_view& out) {
  const char* const start = p + 1;
  const char* at = start;
#if defined(__SSE2__)
  // Plain ASCII, the most common: the end is found a block at a time.
  while (end - at >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const unsigned special = detail::escape_mask(block);
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
    if (special == 0) {
      if (high != 0) break;
      at += 16;
      continue;
    }
    const auto stop = static_cast<unsigned>(__builtin_ctz(special));
    if (at[stop] != '"' || (high & ((1u << stop) - 1)) != 0) break;
    out = std::string_view(start, static_cast<std::size_t>(at + stop - start));
    return at + stop + 1;
  }
#endif
  const char* run_start = start;
  bool non_ascii = false;
  bool unescaped = false;  // whether scratch_ holds the text so far
  for (;;) {
    at += detail::plain_string_prefix(at, static_cast<std::size_t>(end - at), non_ascii);
    if (end - at < 2 || *at != '\\') break;
    if (!unescaped) {
      scratch_.assign(start, at);
      unescaped = true;
    } else {
      scratch_.append(run_start, at);
    }
    const char simple = simple_escape(at[1]);
    if (simple != 0) {
      scratch_.push_back(simple);
      at += 2;
    } else {
      const std::size_t string_start = index_;
      index_ = static_cast<std::size_t>(at + 1 - text_.data());
      const bool escaped = read_escape(scratch_).has_value();
      at = text_.data() + index_;
      index_ = string_start;
      if (!escaped) return nullptr;
    }
    run_start = at;
  }
  if (at >= end || *at != '"') return nullptr;
  std::string_view text(start, static_cast<std::size_t>(at - start));
  if (unescaped) {
    scratch_.append(run_start, at);
    text = scratch_;
  }
  if (non_ascii && !text::is_valid_utf8(text)) return nullptr;
  out = text;
  return at + 1;
}

// At '"' (`p`): reads a string into the text cell `cell`, the common ones at
// once, the others through read_string. False, having read nothing, for a
// string that is not well-formed, which read_string reads again to word the
// failure.
[[gnu::always_inline]] inline bool Reader::read_text(const char*& p, const char* end, void* cell) {
  if (read_plain_text(p, end, cell)) return true;
  std::string_view text;
  if (const char* after = scan_string(p, end, text)) {
    set_text(cell, text);
    p = after;
    return true;
  }
  index_ = static_cast<std::size_t>(p - text_.data());
  auto escaped = read_string();
  if (!escaped) return false;
  set_text(cell, *escaped);
  p = text_.data() + index_;
  return true;
}

// Arrays and objects put their parts on the build stack, each value straight
// into its slot on top; when a container ends, its parts are moved into one
// block at their number and taken off the stack, and the container is
// written into its own slot, just below them. The containers being read are
// kept in frames, so that a deep tree costs no recursion. Anything but the
// common forms is handed to the cursor's steps (next_element, next_key,
// read_string, build_number, ...), which read the rarer forms and word every
// failure, as for the typed readers.
std::expected<void, Error> Reader::build_tree(Value& root) {
  using Member = Object::Member;
  struct Frame {
    std::size_t base;  // the first of its parts on the build stack
    bool object;
  };
  Frame frames[nesting_limit];
  std::size_t depth = 0;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + index_;
  const char* mark = p;  // where the separator before the next part is looked for
  if (!parts_.items) parts_ = detail::take_stack_storage();
  Value* parts = static_cast<Value*>(parts_.items);
  Value* top = parts;  // past the slot of the value being read
  Value* limit = parts + parts_.bytes / sizeof(Value);
  const bool digits_end_early = begin < end && !text::is_ascii_digit(end[-1]);
  std::string_view text;
  bool first = false;
  int c = 0;

  // Room for two more parts: a member's key and value.
  auto make_room = [&] {
    if (limit - top >= 2) [[likely]] return;
    const auto used = static_cast<std::size_t>(top - parts);
    parts = grow_parts();
    top = parts + used;
    limit = parts + parts_.bytes / sizeof(Value);
  };
  // The cursor's steps read from index_.
  auto sync_out = [&] { index_ = static_cast<std::size_t>(p - begin); };
  auto sync_in = [&] { p = begin + index_; };

  make_room();
  ++top;  // the root's slot

read_value:
  c = next_byte(p, end);
read_value_at_c:
  switch (c) {
    case '"':
      if (!read_text(p, end, top - 1)) {
        sync_out();
        return std::unexpected(read_string().error());
      }
      top[-1].kind_ = Kind::string;
      break;
    case '-':
    case '0' ... '9': {
      Kind kind;
      std::uint64_t word;
      if (digits_end_early ? scan_number<true>(p, end, kind, word) : scan_number<false>(p, end, kind, word)) {
        top[-1].set_scalar(kind, word);
      } else {
        sync_out();
        if (auto number = build_number(top[-1]); !number) return number;
        sync_in();
      }
      break;
    }
    case 't':
    case 'f':
    case 'n': {
      // "true", "false" and "null" each tell themselves apart by their first four bytes.
      const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      const std::size_t size = c == 'f' ? 5 : 4;
      top[-1].set_scalar(c == 'n' ? Kind::null : Kind::boolean, c == 't');
      if (static_cast<std::size_t>(end - p) >= size && four_bytes_are(p, word) && p[size - 1] == word[size - 1]) {
        p += size;
      } else {
        sync_out();
        ++index_;
        if (auto rest = read_word_rest(std::string_view(word + 1, size - 1)); !rest) return rest;
        sync_in();
      }
      break;
    }
    case '[':
    case '{': {
      sync_out();
      if (auto nested = enter_nesting(); !nested) return nested;
      const bool object = c == '{';
      frames[depth++] = Frame{static_cast<std::size_t>(top - parts), object};
      ++p;
      mark = p;
      first = true;
      c = next_byte(p, end);
      if (object) {
        if (c == '"') goto read_key;
        if (c == '}') goto end_object;
        goto irregular_key;
      }
      if (c == ']') goto end_array;
      if (c < 0) goto irregular_element;
      make_room();
      ++top;
      goto read_value_at_c;
    }
    case -1: sync_out(); return std::unexpected(error_at_next(message::eof_value));
    default: sync_out(); return std::unexpected(error_at_next(message::expected_value));
  }

value_read:
  if (depth == 0) {
    std::memcpy(static_cast<void*>(&root), static_cast<const void*>(parts), sizeof(Value));
    sync_out();
    return {};
  }
  mark = p;
  first = false;
  if (frames[depth - 1].object) {
    // Text without whitespace has the comma and the next key's quote side by side.
    if (end - p >= 2 && p[0] == ',' && p[1] == '"') {
      ++p;
      goto read_key;
    }
    c = next_byte(p, end);
    if (c == ',') {
      ++p;
      if (next_byte(p, end) == '"') goto read_key;
      goto irregular_key;
    }
    if (c == '}') goto end_object;
    goto irregular_key;
  }
  if (end - p >= 2 && p[0] == ',' && static_cast<unsigned char>(p[1]) > ' ' && p[1] != ']') {
    // Likewise the comma and the next element.
    c = static_cast<unsigned char>(*++p);
    make_room();
    ++top;
    goto read_value_at_c;
  }
  c = next_byte(p, end);
  if (c == ',') {
    ++p;
    c = next_byte(p, end);
    if (c < 0 || c == ']') goto irregular_element;
    make_room();
    ++top;
    goto read_value_at_c;
  }
  if (c == ']') goto end_array;
  goto irregular_element;

irregular_element:
  // What follows `mark` in an array is not a comma and a value: next_element
  // reads it again and words the failure.
  p = mark;
  sync_out();
  if (auto more = next_element(first); !more) {
    return std::unexpected(std::move(more.error()));
  } else if (!*more) {
    sync_in();
    goto end_array;
  }
  sync_in();
  make_room();
  ++top;
  goto read_value;

irregular_key:
  // Likewise in an object; next_key also reads a key with escapes.
  p = mark;
  sync_out();
  if (auto more = next_key(first, text); !more) {
    return std::unexpected(std::move(more.error()));
  } else if (!*more) {
    sync_in();
    goto end_object;
  }
  sync_in();
  make_room();
  top += 2;
  set_text(top - 2, text);
  goto read_colon;

read_key:
  make_room();
  top += 2;
  if (!read_text(p, end, top - 2)) {
    sync_out();
    return std::unexpected(read_string().error());
  }
read_colon:
  if (end - p >= 2 && p[0] == ':' && static_cast<unsigned char>(p[1]) > ' ') {
    // Text without whitespace has the value right after the colon.
    c = static_cast<unsigned char>(*++p);
    goto read_value_at_c;
  }
  if (next_byte(p, end) == ':') {
    ++p;
  } else {
    sync_out();
    if (auto colon = read_colon(); !colon) return colon;
    sync_in();
  }
  goto read_value;

end_array: {
  // At ']' (past any whitespace).
  ++p;
  leave_nesting();
  const std::size_t base = frames[--depth].base;
  const auto count = static_cast<std::size_t>(top - (parts + base));
  std::uintptr_t block_word = 0;
  if (count > 0) {
    if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON array too large");
    auto* block =
        static_cast<detail::BlockHeader*>(arena().allocate(sizeof(detail::BlockHeader) + count * sizeof(Value)));
    block->arena_word = detail::arena_storage_word(arena_);
    block->size = block->capacity = static_cast<std::uint32_t>(count);
    move_parts(block + 1, parts + base, count);
    block_word = reinterpret_cast<std::uintptr_t>(block);
  }
  top = parts + base;
  top[-1].set_scalar(Kind::array, block_word);
  goto value_read;
}

end_object: {
  // At '}' (past any whitespace).
  ++p;
  leave_nesting();
  const std::size_t base = frames[--depth].base;
  const auto count = static_cast<std::size_t>(top - (parts + base)) / 2;
  std::uintptr_t block_word = 0;
  if (count > 0) {
    if (count > detail::max_object_members) throw std::length_error("JSON object too large");
    // The members stay in the order of the text; an object whose keys do not
    // already ascend is put in order by whatever first observes it (value.hpp).
    const auto* read = reinterpret_cast<const Member*>(parts + base);
    const bool ordered = keys_ascend(read, count);
    auto* block =
        static_cast<detail::BlockHeader*>(arena().allocate(sizeof(detail::BlockHeader) + count * sizeof(Member)));
    block->arena_word = detail::arena_storage_word(arena_);
    block->size = static_cast<std::uint32_t>(count);
    block->capacity = static_cast<std::uint32_t>(count) | (ordered ? 0 : detail::members_unordered);
    move_parts(block + 1, parts + base, 2 * count);
    block_word = reinterpret_cast<std::uintptr_t>(block);
  }
  top = parts + base;
  top[-1].set_scalar(Kind::object, block_word);
  goto value_read;
}
}

std::expected<Value, Error> Reader::read_value() {
  if (arena_) {
    // Left over by an exception in an earlier read.
    arena_->release();
    arena_ = nullptr;
  }
  Value value;
  auto read = build_tree(value);
  detail::Arena* arena = std::exchange(arena_, nullptr);
  if (!read) {
    if (arena) arena->release();
    return std::unexpected(std::move(read.error()));
  }
  if (arena) {
    // The value read holds the arena's one reference.
    const bool holds_block = value.kind_ == Kind::string ? value.length_ == detail::long_text
                                                         : value.kind_ >= Kind::array && value.word_ != 0;
    if (holds_block) {
      value.word_ |= detail::owner_bit;
    } else {
      arena->release();
    }
  }
  return value;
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
    case '-':
    case '0' ... '9': {
      Value ignored;
      return build_number(ignored, /*check_range=*/false);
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
  // A tree takes up to about three times the bytes of its text (small
  // values and short keys, 16 bytes each): its arena starts with that much
  // room instead of growing to it chunk by chunk.
  reader.expected_tree_bytes_ = 3 * text.size();
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}

}  // namespace vorn::json
