/*
 * Reads typed values (an unsigned integer up to a bound, a boolean, a string, a double, null and
 * enum words) from the shared Reader cursor. Each reader skips whitespace, fails with an
 * end-of-text error when nothing is left, and reports a value that starts with the wrong byte as
 * an invalid type before handing the work to the Reader. An enum variant is either a bare string
 * or a one-member object such as {"word": content}. For the object form, begin_variant reads the
 * tag and the colon, the caller then reads the content, and end_variant consumes the closing
 * brace.
 */
#include "platform/json/record.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace vorn::json {

// The whole number is read before its range is checked, so a failure is placed at its last byte.
// For example, with max 255, "300" fails as an invalid value, and so does "-3" (negative kind).
// "1.5" and "-0" are floats and fail as an invalid type.
std::expected<std::uint64_t, Error> read_unsigned(Reader& reader, std::uint64_t max, std::string_view expected) {
  const int c = reader.peek_past_whitespace();
  if (c < 0) return std::unexpected(reader.error_at_next(message::eof_value));
  // '-' is let through so that a negative number is reported with its value rather than only as
  // the wrong type.
  if (c != '-' && (c < '0' || c > '9')) return std::unexpected(reader.invalid_type_at_next(expected));
  auto number = reader.read_number();
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->kind()) {
    case Kind::unsigned_integer:
      if (number->as_unsigned() <= max) return number->as_unsigned();
      return std::unexpected(
          reader.error_here(message::invalid_value(message::found_unsigned(number->as_unsigned()), expected)));
    case Kind::negative_integer:
      return std::unexpected(
          reader.error_here(message::invalid_value(message::found_signed(number->as_negative()), expected)));
    default:
      return std::unexpected(
          reader.error_here(message::invalid_type(message::found_float(number->as_double()), expected)));
  }
}

std::expected<bool, Error> read_bool(Reader& reader) {
  const int c = reader.peek_past_whitespace();
  if (c < 0) return std::unexpected(reader.error_at_next(message::eof_value));
  if (c != 't' && c != 'f') return std::unexpected(reader.invalid_type_at_next("a boolean"));
  reader.advance();
  // The first letter is consumed here because read_word_rest expects it to have been read already.
  if (auto rest = reader.read_word_rest(c == 't' ? "rue" : "alse"); !rest) return std::unexpected(rest.error());
  return c == 't';
}

std::expected<std::string, Error> read_string_value(Reader& reader) {
  const int c = reader.peek_past_whitespace();
  if (c < 0) return std::unexpected(reader.error_at_next(message::eof_value));
  if (c != '"') return std::unexpected(reader.invalid_type_at_next("a string"));
  auto text = reader.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  // The text is copied because the view only lasts until the next read.
  return std::string(*text);
}

std::expected<double, Error> read_double(Reader& reader) {
  const int c = reader.peek_past_whitespace();
  if (c < 0) return std::unexpected(reader.error_at_next(message::eof_value));
  if (c != '-' && (c < '0' || c > '9')) return std::unexpected(reader.invalid_type_at_next("f64"));
  auto number = reader.read_number();
  if (!number) return std::unexpected(std::move(number.error()));
  // Every number kind is accepted. A large unsigned or negative integer may round to the nearest
  // double.
  switch (number->kind()) {
    case Kind::unsigned_integer: return static_cast<double>(number->as_unsigned());
    case Kind::negative_integer: return static_cast<double>(number->as_negative());
    default: return number->as_double();
  }
}

std::expected<void, Error> read_null(Reader& reader) {
  const int c = reader.peek_past_whitespace();
  if (c < 0) return std::unexpected(reader.error_at_next(message::eof_value));
  if (c != 'n') return std::unexpected(reader.invalid_type_at_next("unit"));
  reader.advance();
  return reader.read_word_rest("ull");
}

namespace detail {

// An over-large record is a fault in the program's declarations, not in the text, so it throws
// rather than returning an Error.
void too_many_fields(std::string_view name) {
  throw std::logic_error(fmt::format("record {} declares more than 64 fields", name));
}

Error unknown_field(std::string_view key, std::span<const std::string_view> names) {
  return Error(message::unknown_field(key, names));
}

}  // namespace detail

namespace {

// The words are searched in order, so if a word repeats, its first index is returned. An unknown
// word fails at the last byte of the string that was read.
std::expected<std::size_t, Error> match_word(Reader& reader, const EnumSpec& spec) {
  auto word = reader.read_string();
  if (!word) return std::unexpected(std::move(word.error()));
  for (std::size_t i = 0; i < spec.words.size(); ++i) {
    if (spec.words[i] == *word) return i;
  }
  return std::unexpected(reader.error_here(message::unknown_variant(*word, spec.words)));
}

}  // namespace

std::expected<VariantTag, Error> begin_variant(Reader& reader, const EnumSpec& spec) {
  const int c = reader.peek_past_whitespace();
  if (c == '"') {
    auto index = match_word(reader, spec);
    if (!index) return std::unexpected(std::move(index.error()));
    return VariantTag{*index, false};
  }
  if (c == '{') {
    // Nesting is entered before '{' is consumed, as the Reader requires. end_variant undoes it.
    if (auto nested = reader.enter_nesting(); !nested) return std::unexpected(std::move(nested.error()));
    reader.advance();
    const int k = reader.peek_past_whitespace();
    if (k < 0) return std::unexpected(reader.error_at_next(message::eof_value));
    if (k != '"') return std::unexpected(reader.invalid_type_at_next("variant identifier"));
    auto index = match_word(reader, spec);
    if (!index) return std::unexpected(std::move(index.error()));
    // When this returns in_object, the caller must read the content and then call end_variant.
    if (auto colon = reader.read_colon(); !colon) return std::unexpected(std::move(colon.error()));
    return VariantTag{*index, true};
  }
  if (c < 0) return std::unexpected(reader.error_at_next(message::eof_value));
  return std::unexpected(reader.invalid_type_at_next(fmt::format("enum {}", spec.name)));
}

std::expected<void, Error> end_variant(Reader& reader) {
  // The depth is restored before '}' is checked. Any other byte fails, because the variant object
  // holds exactly one member.
  reader.leave_nesting();
  const int c = reader.peek_past_whitespace();
  if (c == '}') {
    reader.advance();
    return {};
  }
  return std::unexpected(reader.error_here(c < 0 ? message::eof_object : message::expected_value));
}

// A unit variant is accepted as "b" or as {"b": null}. With words ["a","b"], either form gives 1.
std::expected<std::size_t, Error> read_word(Reader& reader, const EnumSpec& spec) {
  auto tag = begin_variant(reader, spec);
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (tag->in_object) {
    if (auto content = read_null(reader); !content) return std::unexpected(std::move(content.error()));
    if (auto end = end_variant(reader); !end) return std::unexpected(std::move(end.error()));
  }
  return tag->index;
}

}  // namespace vorn::json
