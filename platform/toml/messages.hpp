#pragma once
// The fixed texts of the TOML layer, kept in one place. Parse errors of text
// that is not TOML have wordings of our own; the texts below are the ones
// callers and users rely on.

#include <string_view>

namespace vorn::toml::messages {

inline constexpr std::string_view integer_overflow = "integer number overflowed";
inline constexpr std::string_view float_overflow = "floating-point number overflowed";
inline constexpr std::string_view u64_too_large = "u64 value was too large";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";

// Formats of the reading-error constructors.
inline constexpr std::string_view invalid_type = "invalid type: {}, expected {}";
inline constexpr std::string_view invalid_value = "invalid value: {}, expected {}";
inline constexpr std::string_view invalid_length = "invalid length {}, expected {}";
inline constexpr std::string_view missing_field = "missing field `{}`";
inline constexpr std::string_view unknown_field = "unknown field `{}`, expected {}";
inline constexpr std::string_view duplicate_field = "duplicate field `{}`";
inline constexpr std::string_view unknown_variant = "unknown variant `{}`, expected {}";
inline constexpr std::string_view duplicate_key = "duplicate key: `{}`";

// Expectations named by this layer's own readers.
inline constexpr std::string_view any_valid_value = "any valid TOML value";

// Found-value texts that are not built from a value.
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";
inline constexpr std::string_view found_unit_variant = "unit variant";

}  // namespace vorn::toml::messages
