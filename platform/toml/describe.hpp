#pragma once
// Descriptions of a value found where a reader wanted something else: the
// first placeholder of "invalid type: {}, expected {}" and
// "invalid value: {}, expected {}".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/toml/number.hpp"

namespace vorn::toml {

// "boolean `true`"
std::string describe_boolean(bool value);

// "integer `-5`"
std::string describe_integer(std::int64_t value);
std::string describe_unsigned(std::uint64_t value);

// A decoded literal: "integer `{}`" within 64 bits, else "integer `{}` as
// i128" or "integer `{}` as u128".
std::string describe_integer(const Integer& value);

// "floating point `1.5`"; a finite value whose text has no decimal point gets
// ".0" ("floating point `2.0`"); "inf", "-inf" and "NaN" get nothing.
std::string describe_float(double value);

// "string " and the text quoted and escaped as for debugging output.
std::string describe_string(std::string_view value);

}  // namespace vorn::toml
