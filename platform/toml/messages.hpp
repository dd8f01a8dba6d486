#pragma once
// The fixed texts of the TOML layer, kept in one place. Parse errors of text
// that is not TOML have wordings of our own; the texts below are the ones
// callers and users rely on. The messages of reading a value into a type
// ("invalid type: {}, expected {}" and the rest) are built by
// platform/text/read_messages.hpp, through the constructors of read_error.hpp.

#include <string_view>

#include "platform/text/read_messages.hpp"

namespace vorn::toml::messages {

inline constexpr std::string_view integer_overflow = "integer number overflowed";
inline constexpr std::string_view float_overflow = "floating-point number overflowed";
inline constexpr std::string_view u64_too_large = "u64 value was too large";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
inline constexpr std::string_view model_limit = "document needs a larger model than allowed";

inline constexpr std::string_view duplicate_key = "duplicate key: `{}`";

// Expectations named by this layer's own readers.
inline constexpr std::string_view any_valid_value = "any valid TOML value";

// Found-value texts that are not built from a value; the typed readers'
// shared ones (platform/text/read_messages.hpp).
using text::read_message::found_map;
using text::read_message::found_sequence;
using text::read_message::found_unit_variant;

}  // namespace vorn::toml::messages
