/*
 * Reads each scalar codec's value from either kind of node and writes it back into a toml::Value.
 * A TextNode holds the raw document literal, reached through document_value() and decoded here. A
 * ValueNode holds an already parsed value read through value(). Every failure is built by
 * invalid_type or toml::reader_invalid_value_error, so messages share one form. All unsigned
 * codecs go through read_unsigned and write_unsigned, whose UnsignedRule supplies the range, the
 * expectation text and the nonzero flag.
 */
#include "vorn-core/src/config/engine/scalars.hpp"

#include <cmath>
#include <limits>

#include "platform/text/utf8.hpp"
#include "platform/toml/describe.hpp"
#include "platform/toml/messages.hpp"
#include "platform/toml/text_readers.hpp"
#include "vorn-core/src/config/engine/messages.hpp"

namespace vorn::core::config::engine {
namespace {

// 9223372036854775807, the largest unsigned value a signed 64-bit toml::Value can hold;
// write_unsigned refuses anything above it.
constexpr std::uint64_t max_signed = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Shared by String and FilePath, which differ only in the expectation text; on any non-string
// shape `out` is left untouched.
template <typename Node>
Read<void> read_text_of(const Node& node, std::string_view expected, std::string& out) {
  if (node.shape() != Shape::string) return std::unexpected(invalid_type(node, expected));
  out = node.text();
  return {};
}

}  // namespace

// found() can fail on its own, for example on a literal that overflows 128 bits, and that error
// wins over the invalid-type message.
TomlReadError invalid_type(const TextNode& node, std::string_view expected) {
  auto found = node.found();
  if (!found) return std::move(found.error());
  return toml::reader_invalid_type_error(*found, expected);
}

TomlReadError invalid_type(const ValueNode& node, std::string_view expected) {
  return toml::reader_invalid_type_error(toml::describe_value(node.value()), expected);
}

namespace {

// The trailing return only covers a Shape value outside the listed enumerators, which the switch
// cannot match.
std::string_view kind_only(Shape shape) {
  switch (shape) {
    case Shape::string: return "string";
    case Shape::integer: return "integer";
    case Shape::floating: return "floating point";
    case Shape::boolean: return "boolean";
    case Shape::array: return toml::messages::found_sequence;
    case Shape::table: return toml::messages::found_map;
  }
  return toml::messages::found_map;
}

}  // namespace

// found() is still consulted so an overflowing literal keeps its overflow error, but its
// description is dropped and only the kind is named.
TomlReadError invalid_type_unquoted(const TextNode& node, std::string_view expected) {
  if (auto found = node.found(); !found) return std::move(found.error());
  return toml::reader_invalid_type_error(kind_only(node.shape()), expected);
}

TomlReadError invalid_type_unquoted(const ValueNode& node, std::string_view expected) {
  return toml::reader_invalid_type_error(kind_only(node.shape()), expected);
}

Read<void> Bool::read_into(const TextNode& node, bool& out) {
  if (node.shape() != Shape::boolean) return std::unexpected(invalid_type(node, messages::expect_boolean));
  out = node.document_value()->boolean();
  return {};
}

Read<void> Bool::read_into(const ValueNode& node, bool& out) {
  if (node.shape() != Shape::boolean) return std::unexpected(invalid_type(node, messages::expect_boolean));
  out = node.value().as_boolean();
  return {};
}

Written Bool::write(bool value, toml::Value& out) {
  out = toml::Value(value);
  return {};
}

Read<void> String::read_into(const TextNode& node, std::string& out) {
  return read_text_of(node, messages::expect_string, out);
}
Read<void> String::read_into(const ValueNode& node, std::string& out) {
  return read_text_of(node, messages::expect_string, out);
}
Written String::write(const std::string& value, toml::Value& out) {
  out = toml::Value(value);
  return {};
}

Read<void> FilePath::read_into(const TextNode& node, std::string& out) {
  return read_text_of(node, messages::expect_path, out);
}
Read<void> FilePath::read_into(const ValueNode& node, std::string& out) {
  return read_text_of(node, messages::expect_path, out);
}
Written FilePath::write(const std::string& value, toml::Value& out) {
  if (!text::is_valid_utf8(value)) return std::unexpected(WriteBackError{std::string(messages::path_not_utf8)});
  out = toml::Value(value);
  return {};
}

Read<void> read_unsigned(const TextNode& node, const UnsignedRule& rule, std::uint64_t& out) {
  if (node.shape() != Shape::integer) return std::unexpected(invalid_type(node, rule.expected));
  // The decoder checks the literal against rule.max and reports out-of-range values itself, so
  // only the nonzero rule is left to check after it.
  auto number = toml::unsigned_from_toml_text(*node.document_value(), rule.max, rule.expected);
  if (!number) return std::unexpected(std::move(number.error()));
  if (rule.nonzero && *number == 0) {
    // The zero is described as the unsigned 0, giving "invalid value: integer `0`, expected a
    // nonzero usize" for NonzeroUsize.
    return std::unexpected(toml::reader_invalid_value_error(toml::describe_unsigned(0), rule.expected));
  }
  out = *number;
  return {};
}

Read<void> read_unsigned(const ValueNode& node, const UnsignedRule& rule, std::uint64_t& out) {
  if (node.shape() != Shape::integer) return std::unexpected(invalid_type(node, rule.expected));
  const std::int64_t number = node.value().as_integer();
  // The negative test comes first, so the cast to unsigned is only compared for non-negative
  // numbers; with U16, 70000 fails as "invalid value: integer `70000`, expected u16".
  if (number < 0 || static_cast<std::uint64_t>(number) > rule.max || (rule.nonzero && number == 0)) {
    return std::unexpected(toml::reader_invalid_value_error(toml::describe_integer(number), rule.expected));
  }
  out = static_cast<std::uint64_t>(number);
  return {};
}

Written write_unsigned(std::uint64_t value, toml::Value& out) {
  // Parsed tables hold signed 64-bit integers only.
  if (value > max_signed) return std::unexpected(WriteBackError{std::string(messages::u64_too_large)});
  out = toml::Value(static_cast<std::int64_t>(value));
  return {};
}

Read<void> F64::read_into(const TextNode& node, double& out) {
  const toml::DocValue* value = node.document_value();
  if (node.shape() == Shape::floating) {
    auto number = toml::decode_float(*value);
    if (!number) return std::unexpected(std::move(number.error()));
    out = *number;
    return {};
  }
  if (node.shape() == Shape::integer) {
    auto number = toml::decode_integer(*value);
    if (!number) return std::unexpected(std::move(number.error()));
    // Tried as signed first, then as unsigned: 18446744073709551615 fails to_i64, passes to_u64
    // and becomes about 1.8446744073709552e19; a literal fitting neither is refused as an invalid
    // type.
    if (const auto signed_value = number->to_i64()) {
      out = static_cast<double>(*signed_value);
    } else if (const auto unsigned_value = number->to_u64()) {
      out = static_cast<double>(*unsigned_value);
    } else {
      return std::unexpected(toml::reader_invalid_type_error(toml::describe_integer(*number), messages::expect_f64));
    }
    return {};
  }
  return std::unexpected(invalid_type(node, messages::expect_f64));
}

Read<void> F64::read_into(const ValueNode& node, double& out) {
  if (node.shape() == Shape::floating) {
    out = node.value().as_float();
    return {};
  }
  if (node.shape() == Shape::integer) {
    out = static_cast<double>(node.value().as_integer());
    return {};
  }
  return std::unexpected(invalid_type(node, messages::expect_f64));
}

Written F64::write(double value, toml::Value& out) {
  // Only a NaN is changed: fabs clears its sign bit, so the write-back never writes a negative
  // NaN.
  if (std::isnan(value)) value = std::fabs(value);
  out = toml::Value(value);
  return {};
}

}  // namespace vorn::core::config::engine
