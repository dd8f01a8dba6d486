#pragma once
// Settings read from environment variables. A variable that is unset or whose
// value is not valid UTF-8 counts as absent; a malformed number is absent too,
// so the caller's default stays in force. Nothing here reports anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::core {

// The value of `name` when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// A decimal number as settings write it: the text trimmed of White_Space, then
// an optional single "+", then one or more ASCII digits and nothing else, at
// most `max`. Anything else (empty, a sign "-", a fraction, inner blanks, too
// large) is absent.
std::optional<std::uint64_t> parse_unsigned_setting(std::string_view value, std::uint64_t max);

// The variable `name` read as an unsigned 64-bit number by the rule above.
std::optional<std::uint64_t> env_u64(const char* name);

}  // namespace vorn::core
