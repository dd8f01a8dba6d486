#pragma once
// Readers of the document path that work on one value of a parsed document:
// decoding number literals on request, describing a found value, the shared
// scalar readers, skipping a value no field takes, and reading a whole
// document into the generic value tree.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/toml/datetime.hpp"
#include "platform/toml/document.hpp"
#include "platform/toml/number.hpp"
#include "platform/toml/read_error.hpp"
#include "platform/toml/value.hpp"

namespace vorn::toml {

// The document path hands a date-time to a reader as a table with this one
// key, whose value is the date-time's text (`to_string(*decode_datetime(v))`):
// string, number, boolean and list readers find a "map" (`describe_found`).
inline constexpr std::string_view datetime_field = "$__toml_private_datetime";

// The value of an integer literal in the first width that holds it;
// "integer number overflowed" (at the literal's span) beyond 128 bits.
std::expected<Integer, TomlReadError> decode_integer(const DocValue& value);

// The value of a float literal; "floating-point number overflowed" (at the
// literal's span) for a finite literal beyond the f64 range.
std::expected<double, TomlReadError> decode_float(const DocValue& value);

// The date-time of a date-time value.
std::expected<Datetime, TomlReadError> decode_datetime(const DocValue& value);

// The error for a date-time text that does not parse.
TomlReadError toml_datetime_parse_error(const DatetimeParseError& error);

// The found-value text of the document path: numbers are decoded first (so an
// overflow fails as such), a date-time is a "map".
std::expected<std::string, TomlReadError> describe_found(const DocValue& value);

// What the table access does to an error from reading an entry's value: the
// span of the value, else of the key, when the error has none; then the key
// in front of the key path.
void mark_entry_error(TomlReadError& error, const DocEntry& entry);
// The same for an array element: its span when the error has none, no key.
void mark_element_error(TomlReadError& error, const DocValue& element);

// An unsigned integer up to `max`: a larger or negative integer fails with
// "invalid value: integer `{}`, expected {expected}", an integer beyond 64
// bits, a float or another kind with "invalid type: {}, expected {expected}".
std::expected<std::uint64_t, TomlReadError> unsigned_from_toml_text(const DocValue& value, std::uint64_t max,
                                                                    std::string_view expected);

// Walks a value that no field takes: nothing is kept, but a number literal in
// it that overflows still fails.
std::expected<void, TomlReadError> skip_toml_text_value(const DocValue& value);

// The generic tree of a document value (for a file read whole before
// layering). Integers must fit signed 64 bits: above that "u64 value was too
// large", beyond 64 bits the invalid-type error expecting "any valid TOML
// value", beyond 128 bits "integer number overflowed".
std::expected<Value, TomlReadError> toml_value_from_toml_text(const DocValue& value);
// The failure toml_value_from_toml_text would give, without making the tree.
std::expected<void, TomlReadError> check_toml_value(const DocValue& value);

}  // namespace vorn::toml
