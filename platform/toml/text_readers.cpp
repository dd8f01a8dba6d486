/*
 * Decodes the scalar literals of a parsed document and walks its values in three ways: converting
 * them into the generic Value tree, checking them without building anything, or skipping them.
 * Failures surface from the innermost value outward. Each enclosing table entry adds its key, and
 * each entry or array element fills in a span if none is set yet, so the error names the path and
 * points at the deepest place known.
 */
#include "platform/toml/text_readers.hpp"

#include <limits>

#include <fmt/format.h>

#include "platform/toml/describe.hpp"
#include "platform/toml/messages.hpp"

namespace vorn::toml {
namespace {

// The span is optional; callers fall back to a default Span when the value has none.
std::optional<Span> span_of(const DocValue& value) { return value.span(); }

// Adds the entry's key and span to a failure from reading its value.
template <typename T>
std::expected<T, TomlReadError> in_entry(std::expected<T, TomlReadError> result, const DocEntry& entry) {
  // Only a failure is touched; a success passes through unchanged.
  if (!result) mark_entry_error(result.error(), entry);
  return result;
}

}  // namespace

std::expected<Integer, TomlReadError> decode_integer(const DocValue& value) {
  std::optional<Integer> decoded = Integer::decode(value.text());
  // Integer::decode yields nothing when the text fits no width it supports, and that is reported
  // as an overflow at the value's span.
  if (!decoded) return std::unexpected(toml_integer_overflow_error(span_of(value).value_or(Span{})));
  return *decoded;
}

std::expected<double, TomlReadError> decode_float(const DocValue& value) {
  // Overload resolution on the text argument picks the text decoder, not this function.
  std::optional<double> decoded = decode_float(value.text());
  if (!decoded) return std::unexpected(toml_float_overflow_error(span_of(value).value_or(Span{})));
  return *decoded;
}

TomlReadError toml_datetime_parse_error(const DatetimeParseError& error) { return TomlReadError(error.display()); }

std::expected<Datetime, TomlReadError> decode_datetime(const DocValue& value) {
  auto parsed = parse_datetime(value.text());
  if (!parsed) {
    TomlReadError error = toml_datetime_parse_error(parsed.error());
    // The optional span is passed as it is, so a value without a span leaves the error without
    // one.
    error.set_span(value.span());
    return std::unexpected(std::move(error));
  }
  return *parsed;
}

std::expected<std::string, TomlReadError> describe_found(const DocValue& value) {
  switch (value.kind()) {
    case DocValue::Kind::string: return describe_string(value.text());
    case DocValue::Kind::integer: {
      auto decoded = decode_integer(value);
      // A literal that cannot be decoded reports its decoding failure instead of a description.
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      return describe_integer(*decoded);
    }
    case DocValue::Kind::floating: {
      auto decoded = decode_float(value);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      return describe_float(*decoded);
    }
    case DocValue::Kind::boolean: return describe_boolean(value.boolean());
    case DocValue::Kind::array: return std::string(messages::found_sequence);
    case DocValue::Kind::datetime:
    case DocValue::Kind::table: return std::string(messages::found_map);
  }
  return std::string();
}

void mark_entry_error(TomlReadError& error, const DocEntry& entry) {
  // A span already set by a deeper failure is kept. Otherwise the value's span is used, falling
  // back to the key's span. A key is added at each enclosing entry as the failure returns outward,
  // innermost first.
  if (!error.span()) error.set_span(entry.value.span() ? entry.value.span() : std::optional<Span>(entry.key_span));
  error.add_key(std::string(entry.key));
}

void mark_element_error(TomlReadError& error, const DocValue& element) {
  // Elements have no key, so they only supply a span where none is set yet.
  if (!error.span()) error.set_span(element.span());
}

std::expected<std::uint64_t, TomlReadError> unsigned_from_toml_text(const DocValue& value, std::uint64_t max,
                                                                    std::string_view expected) {
  if (value.kind() == DocValue::Kind::integer) {
    auto decoded = decode_integer(value);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const Integer& number = *decoded;
    // Values of 128-bit width count as the wrong type rather than out of range, before any range
    // check.
    if (number.width() == Integer::Width::i128 || number.width() == Integer::Width::u128) {
      return std::unexpected(reader_invalid_type_error(describe_integer(number), expected));
    }
    const std::optional<std::uint64_t> in_range = number.to_u64();
    // With max 65535, a literal of 70000 decodes and converts, but exceeds max and becomes an
    // invalid-value error.
    if (!in_range || *in_range > max) return std::unexpected(reader_invalid_value_error(describe_integer(number), expected));
    return *in_range;
  }
  // For any other kind, a decoding failure of the found value takes precedence over the type
  // error.
  auto found = describe_found(value);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::unexpected(reader_invalid_type_error(*found, expected));
}

// Only integers and floats are decoded here; strings, booleans and date-times are accepted without
// parsing.
std::expected<void, TomlReadError> skip_toml_text_value(const DocValue& value) {
  switch (value.kind()) {
    case DocValue::Kind::integer: {
      auto decoded = decode_integer(value);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      return {};
    }
    case DocValue::Kind::floating: {
      auto decoded = decode_float(value);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      return {};
    }
    case DocValue::Kind::array:
      for (const DocValue& element : value.elements()) {
        auto skipped = skip_toml_text_value(element);
        if (!skipped) {
          mark_element_error(skipped.error(), element);
          return skipped;
        }
      }
      return {};
    case DocValue::Kind::table:
      for (const DocEntry& entry : value.entries()) {
        // The first failing entry stops the walk, with its key attached.
        auto skipped = in_entry(skip_toml_text_value(entry.value), entry);
        if (!skipped) return skipped;
      }
      return {};
    case DocValue::Kind::string:
    case DocValue::Kind::boolean:
    case DocValue::Kind::datetime: return {};
  }
  return {};
}

namespace {

// Converts a document value into the generic tree, into `out`; with no
// `out`, only finds the failure the conversion would give.
std::expected<void, TomlReadError> convert(const DocValue& value, Value* out) {
  switch (value.kind()) {
    case DocValue::Kind::string:
      if (out != nullptr) *out = Value(value.text());
      return {};
    case DocValue::Kind::boolean:
      if (out != nullptr) *out = Value(value.boolean());
      return {};
    case DocValue::Kind::integer: {
      auto decoded = decode_integer(value);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      // to_i64 yields nothing when the value does not fit int64. A u64-width value gets its own
      // message, and any other width is reported as an invalid type.
      const auto number = decoded->to_i64();
      if (!number) {
        TomlReadError error = decoded->width() == Integer::Width::u64
                                  ? TomlReadError(std::string(messages::u64_too_large))
                                  : reader_invalid_type_error(describe_integer(*decoded), messages::any_valid_value);
        error.set_span(value.span());
        return std::unexpected(std::move(error));
      }
      if (out != nullptr) *out = Value(*number);
      return {};
    }
    case DocValue::Kind::floating: {
      auto decoded = decode_float(value);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      if (out != nullptr) *out = Value(*decoded);
      return {};
    }
    case DocValue::Kind::datetime: {
      auto decoded = decode_datetime(value);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      if (out != nullptr) *out = Value(*decoded);
      return {};
    }
    case DocValue::Kind::array: {
      Array array;
      // Only conversion reserves room; a check builds nothing.
      if (out != nullptr) array.reserve(value.elements().size());
      for (const DocValue& element : value.elements()) {
        Value converted;
        // Checking passes null down as well, so no level below builds a value either.
        auto done = convert(element, out != nullptr ? &converted : nullptr);
        if (!done) {
          mark_element_error(done.error(), element);
          return done;
        }
        if (out != nullptr) array.push_back(std::move(converted));
      }
      // Every path that fails returns before this assignment, so *out is left unchanged on any
      // failure.
      if (out != nullptr) *out = Value(std::move(array));
      return {};
    }
    case DocValue::Kind::table: {
      Table table;
      for (const DocEntry& entry : value.entries()) {
        Value converted;
        auto done = in_entry(convert(entry.value, out != nullptr ? &converted : nullptr), entry);
        if (!done) return done;
        if (out == nullptr) continue;
        // Entries come in ascending key order, so each goes at the end. The
        // parser already refuses a repeated key; this guards the tree.
        const std::size_t before = table.size();
        // An unchanged size means the key was already present. The converted value is then
        // dropped, and the error points at the repeated key.
        table.emplace_hint(table.end(), entry.key, std::move(converted));
        if (table.size() == before) {
          TomlReadError error(fmt::format(fmt::runtime(messages::duplicate_key), entry.key));
          error.set_span(entry.key_span);
          return std::unexpected(std::move(error));
        }
      }
      if (out != nullptr) *out = Value(std::move(table));
      return {};
    }
  }
  return {};
}

}  // namespace

std::expected<Value, TomlReadError> toml_value_from_toml_text(const DocValue& value) {
  Value out;
  // On failure the partly built tree is discarded, and only the error is returned.
  auto converted = convert(value, &out);
  if (!converted) return std::unexpected(std::move(converted.error()));
  return out;
}

// The same walk as conversion, with no output, so it finds the same first failure in the same
// place without allocating the tree.
std::expected<void, TomlReadError> check_toml_value(const DocValue& value) { return convert(value, nullptr); }

}  // namespace vorn::toml
