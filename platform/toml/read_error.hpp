#pragma once
// The reading error of the TOML layer: what every TOML parse and every
// configuration reader returns on failure, on both reading paths.
//
// The document path (reading the text of one file) gives it a span and the
// source text, and it displays against the source line:
//
//   TOML parse error at line 1, column 12
//     |
//   1 | backends = {}
//     |            ^^
//   invalid type: map, expected a sequence
//
// The table path (parsed, layered tables) has neither, and it displays as the
// message followed by the key path:
//
//   unknown field `dirr`, expected `dir` or `build_dir`
//   in `scratch`

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml/span.hpp"

namespace vorn::toml {

class TomlReadError {
 public:
  explicit TomlReadError(std::string message) : message_(std::move(message)) {}
  TomlReadError(std::string message, Span span) : span_(span), message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  // The byte range of the failing value in the source (document path only).
  const std::optional<Span>& span() const { return span_; }
  // Keys of the tables being read when the failure arose, outermost first.
  const std::vector<std::string>& keys() const { return keys_; }
  const std::shared_ptr<const std::string>& source() const { return source_; }

  void set_span(std::optional<Span> span) { span_ = span; }
  // Puts the key of an enclosing table entry in front of the key path.
  void add_key(std::string key) { keys_.insert(keys_.begin(), std::move(key)); }
  void set_source(std::shared_ptr<const std::string> source) { source_ = std::move(source); }

  // The display text, ending with a line break: the context lines and the
  // message when there is both a span and a source, else the message and,
  // when the key path is not empty, "in `a.b`".
  std::string display() const;

 private:
  std::optional<Span> span_;
  std::string message_;
  std::vector<std::string> keys_;
  std::shared_ptr<const std::string> source_;
};

// The seven message forms of the configuration readers, as every typed reader
// words them (platform/text/read_messages.hpp). Each gives an error with no
// span, an empty key path and no source.

// "invalid type: {found}, expected {expected}"
TomlReadError reader_invalid_type_error(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
TomlReadError reader_invalid_value_error(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}"
TomlReadError reader_invalid_length_error(std::uint64_t length, std::string_view expected);
// "missing field `{key}`"
TomlReadError reader_missing_field_error(std::string_view key);
// "unknown field `{key}`, expected {keys as a list}" ("there are no fields")
TomlReadError reader_unknown_field_error(std::string_view key, std::span<const std::string_view> keys);
// "duplicate field `{key}`"
TomlReadError reader_duplicate_field_error(std::string_view key);
// "unknown variant `{word}`, expected {words as a list}" ("there are no variants")
TomlReadError reader_unknown_variant_error(std::string_view word, std::span<const std::string_view> words);

// "integer number overflowed" at the literal's span: an integer literal beyond
// 128 bits.
TomlReadError toml_integer_overflow_error(Span span);
// "floating-point number overflowed" at the literal's span: a finite float
// literal beyond the f64 range.
TomlReadError toml_float_overflow_error(Span span);

}  // namespace vorn::toml
