#pragma once
// Number recognition of CSV cells during type inference and binding.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::data {

// A signed 64-bit integer: an optional "+" or "-", then one or more ASCII
// digits and nothing else, within the 64-bit range.
std::optional<std::int64_t> parse_integer_cell(std::string_view cell);

// A 64-bit floating-point number: an optional sign, then "inf", "infinity" or
// "nan" in any letter case, or digits with at most one decimal point and at
// least one digit, optionally followed by "e"/"E", an optional sign and
// digits. Magnitudes beyond the range become infinite, tiny ones zero.
bool is_real_cell(std::string_view cell);
// The value of a cell for which is_real_cell holds.
double real_cell_value(std::string_view cell);

}  // namespace vorn::data
