#pragma once
// The failure messages of every typed reader (JSON records, TOML values and
// the configuration records built on them, DAG-CBOR records), built in one
// place so that each form reads the same whichever format failed:
//
//   "invalid type: {found}, expected {expected}"
//   "invalid value: {found}, expected {expected}"
//   "invalid length {length}, expected {expected}"
//   "unknown field `{key}`, expected {keys}"       ("there are no fields")
//   "unknown variant `{word}`, expected {words}"   ("there are no variants")
//   "missing field `{key}`"
//   "duplicate field `{key}`"
//
// The lists of keys and words are rendered by alternatives_text. The found
// part describes a value with the found_* texts below; how a float or a
// string is spelled inside them is each format's own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorn::text::read_message {

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::uint64_t length, std::string_view expected);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// What a record was expected to be: "struct Usage" (the kind is "struct", or
// "struct variant" for the content of an enumeration's variant).
std::string record_expectation(std::string_view kind, std::string_view name);
// What a positional record that ended too soon was expected to be:
// "struct Usage with 2 elements", "struct Verdict with 1 element".
std::string record_length_expectation(std::string_view kind, std::string_view name, std::size_t fields);

// Descriptions of a found value.
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";
inline constexpr std::string_view found_unit_variant = "unit variant";
// "boolean `true`"
std::string found_boolean(bool value);
// "integer `-5`"
std::string found_unsigned(std::uint64_t value);
std::string found_signed(std::int64_t value);
// "floating point `{text}`", the float as the format spells it.
std::string found_float(std::string_view text);
// "string {quoted}", the text quoted as the format quotes it.
std::string found_string(std::string_view quoted);

}  // namespace vorn::text::read_message
