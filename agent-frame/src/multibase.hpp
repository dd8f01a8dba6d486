#pragma once
// Multibase texts: the prefix character names the base of the rest. Decoding
// accepts every base a CID text may arrive in; encoding covers the two forms
// CIDs are printed in (base32 lower case for CIDv1, bare base58btc for CIDv0).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::frame {

// The longest text of a positional base (base10, base36, base58 and its
// flickr alphabet) that is decoded. Such a text is one big number, whose
// decoding takes time quadratic in its length: a text of outside input a few
// megabytes long would hold the caller for hours. The longest meaningful CID
// binary form (86 bytes) takes at most 208 base10 digits, so the bound leaves
// room for a few hundred bytes after the digest, which parsing ignores anyway.
inline constexpr std::size_t kMaxPositionalSymbols = 1024;

// Decodes a prefixed multibase text; empty for an unknown prefix or text that
// is not a valid encoding in the selected base (bad symbol, impossible length,
// non-zero trailing bits, misplaced padding, a positional text longer than
// kMaxPositionalSymbols).
std::optional<std::vector<std::uint8_t>> multibase_decode(std::string_view text);

// Decodes base58btc text without a prefix.
std::optional<std::vector<std::uint8_t>> base58btc_decode(std::string_view text);

// RFC 4648 base32, lower-case alphabet, no padding.
void append_base32_lower(std::string& out, std::span<const std::uint8_t> bytes);

// base58btc without a prefix.
void append_base58btc(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace vorn::frame
