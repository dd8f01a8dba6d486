#pragma once
// Multibase texts: the prefix character names the base of the rest. Decoding
// accepts every base a CID text may arrive in; encoding covers the two forms
// CIDs are printed in (base32 lower case for CIDv1, bare base58btc for CIDv0).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::frame {

// Decodes a prefixed multibase text; empty for an unknown prefix or text that
// is not a valid encoding in the selected base (bad symbol, impossible length,
// non-zero trailing bits, misplaced padding).
std::optional<std::vector<std::uint8_t>> multibase_decode(std::string_view text);

// Decodes base58btc text without a prefix.
std::optional<std::vector<std::uint8_t>> base58btc_decode(std::string_view text);

// RFC 4648 base32, lower-case alphabet, no padding.
void append_base32_lower(std::string& out, std::span<const std::uint8_t> bytes);

// base58btc without a prefix.
void append_base58btc(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace vorn::frame
