#include "vorn-core/src/config/engine/scalars.hpp"

#include <cmath>
#include <limits>

#include "platform/toml/describe.hpp"
#include "platform/toml/text_readers.hpp"
#include "vorn-core/src/config/engine/messages.hpp"

namespace vorn::core::config::engine {
namespace {

constexpr std::uint64_t max_signed = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

template <typename Node>
Read<std::string> read_text_of(const Node& node, std::string_view expected) {
  if (node.shape() == Shape::string) return std::string(node.text());
  return std::unexpected(invalid_type(node, expected));
}

}  // namespace

TomlReadError invalid_type(const TextNode& node, std::string_view expected) {
  auto found = node.found();
  if (!found) return std::move(found.error());
  return toml::reader_invalid_type_error(*found, expected);
}

TomlReadError invalid_type(const ValueNode& node, std::string_view expected) {
  return toml::reader_invalid_type_error(toml::describe_value(node.value()), expected);
}

Read<bool> Bool::read(const TextNode& node) {
  if (node.shape() == Shape::boolean) return node.document_value()->boolean();
  return std::unexpected(invalid_type(node, messages::expect_boolean));
}

Read<bool> Bool::read(const ValueNode& node) {
  if (node.shape() == Shape::boolean) return node.value().as_boolean();
  return std::unexpected(invalid_type(node, messages::expect_boolean));
}

Written Bool::write(bool value, toml::Value& out) {
  out = toml::Value(value);
  return {};
}

Read<std::string> String::read(const TextNode& node) { return read_text_of(node, messages::expect_string); }
Read<std::string> String::read(const ValueNode& node) { return read_text_of(node, messages::expect_string); }
Written String::write(const std::string& value, toml::Value& out) {
  out = toml::Value(value);
  return {};
}

Read<std::string> FilePath::read(const TextNode& node) { return read_text_of(node, messages::expect_path); }
Read<std::string> FilePath::read(const ValueNode& node) { return read_text_of(node, messages::expect_path); }
Written FilePath::write(const std::string& value, toml::Value& out) {
  out = toml::Value(value);
  return {};
}

Read<std::uint64_t> read_unsigned(const TextNode& node, const UnsignedRule& rule) {
  if (node.shape() != Shape::integer) return std::unexpected(invalid_type(node, rule.expected));
  auto number = toml::unsigned_from_toml_text(*node.document_value(), rule.max, rule.expected);
  if (number && rule.nonzero && *number == 0) {
    return std::unexpected(toml::reader_invalid_value_error(toml::describe_unsigned(0), rule.expected));
  }
  return number;
}

Read<std::uint64_t> read_unsigned(const ValueNode& node, const UnsignedRule& rule) {
  if (node.shape() != Shape::integer) return std::unexpected(invalid_type(node, rule.expected));
  const std::int64_t number = node.value().as_integer();
  if (number < 0 || static_cast<std::uint64_t>(number) > rule.max || (rule.nonzero && number == 0)) {
    return std::unexpected(toml::reader_invalid_value_error(toml::describe_integer(number), rule.expected));
  }
  return static_cast<std::uint64_t>(number);
}

Written write_unsigned(std::uint64_t value, toml::Value& out) {
  // Parsed tables hold signed 64-bit integers only.
  if (value > max_signed) return std::unexpected(WriteBackError{std::string(messages::u64_too_large)});
  out = toml::Value(static_cast<std::int64_t>(value));
  return {};
}

Read<double> F64::read(const TextNode& node) {
  const toml::DocValue* value = node.document_value();
  if (node.shape() == Shape::floating) return toml::decode_float(*value);
  if (node.shape() == Shape::integer) {
    auto number = toml::decode_integer(*value);
    if (!number) return std::unexpected(std::move(number.error()));
    if (const auto signed_value = number->to_i64()) return static_cast<double>(*signed_value);
    if (const auto unsigned_value = number->to_u64()) return static_cast<double>(*unsigned_value);
    return std::unexpected(toml::reader_invalid_type_error(toml::describe_integer(*number), messages::expect_f64));
  }
  return std::unexpected(invalid_type(node, messages::expect_f64));
}

Read<double> F64::read(const ValueNode& node) {
  if (node.shape() == Shape::floating) return node.value().as_float();
  if (node.shape() == Shape::integer) return static_cast<double>(node.value().as_integer());
  return std::unexpected(invalid_type(node, messages::expect_f64));
}

Written F64::write(double value, toml::Value& out) {
  if (std::isnan(value)) value = std::fabs(value);
  out = toml::Value(value);
  return {};
}

}  // namespace vorn::core::config::engine
