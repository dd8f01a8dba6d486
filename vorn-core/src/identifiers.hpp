#pragma once
// Model and session identifiers. A model identifier is a text kept as given;
// its hash is FNV-1a over the bytes. A session identifier is a UUID: new ones
// are random version 4, parsed ones may be any 16 bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorn::core {

// FNV-1a 64 over the bytes, read as signed; -1 (the host's error mark) becomes -2.
std::int64_t model_id_hash(std::string_view id);

using SessionId = std::array<std::uint8_t, 16>;

// 16 bytes from the system's random source with the version-4 and RFC 4122
// variant bits set; the failure is "could not retrieve random bytes for uuid: {}".
std::expected<SessionId, std::string> new_session_id();

// The 32 digits alone, the hyphenated 36-character form, that form in braces,
// or after "urn:uuid:", told apart by length; digits in either case. The
// failure is the fault's description ("invalid length: expected …").
std::expected<SessionId, std::string> parse_session_id(std::string_view text);

// The lower-case hyphenated form, 8-4-4-4-12 digits.
std::string session_id_text(const SessionId& id);

// Bytes 0 to 7 as a little-endian number read as signed; -1 becomes -2.
std::int64_t session_id_hash(const SessionId& id);

}  // namespace vorn::core
