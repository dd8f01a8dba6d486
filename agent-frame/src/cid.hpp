#pragma once
// Content identifiers. The system produces and accepts one profile: CIDv1,
// codec dag-cbor (0x71, structured records) or raw (0x55, opaque bytes),
// multihash BLAKE3 (0x1e) with a 32-byte digest. Parsing is wider (every
// multibase, CIDv0, other codes) so that the profile checks can name what was
// wrong; places that require a CID run one of the checks.

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "agent-frame/src/codec_error.hpp"

namespace vorn::frame {

inline constexpr std::uint64_t kDagCborCodec = 0x71;
inline constexpr std::uint64_t kRawCodec = 0x55;
inline constexpr std::uint64_t kDagPbCodec = 0x70;
inline constexpr std::uint64_t kBlake3Code = 0x1e;
inline constexpr std::uint64_t kSha2_256Code = 0x12;
inline constexpr std::uint8_t kProfileDigestLen = 32;
inline constexpr std::size_t kMaxDigestLen = 64;

enum class CidVersion : std::uint8_t { V0, V1 };

// A small value, copied freely. Bytes of `digest` past `digest_len` are zero,
// so comparing whole digests gives the system's CID order: version, codec,
// hash code, digest length, then the digest bytes (not the order of texts).
struct Cid {
  CidVersion version = CidVersion::V1;
  std::uint64_t codec = 0;
  std::uint64_t hash_code = 0;
  std::uint8_t digest_len = 0;  // at most kMaxDigestLen
  std::array<std::uint8_t, kMaxDigestLen> digest{};

  // CIDs are compared wherever they are sets and map keys: two digests
  // nearly always differ in their first eight bytes, and CIDs of one profile
  // differ in their digests only.
  friend bool operator==(const Cid& a, const Cid& b) {
    return a.codec == b.codec && a.hash_code == b.hash_code && a.version == b.version &&
           a.digest_len == b.digest_len && std::memcmp(a.digest.data(), b.digest.data(), kMaxDigestLen) == 0;
  }
  friend bool operator<(const Cid& a, const Cid& b) {
    if (a.version != b.version || a.codec != b.codec || a.hash_code != b.hash_code || a.digest_len != b.digest_len) {
      return (a <=> b) < 0;
    }
    return compare_digests(a, b) < 0;
  }
  friend std::strong_ordering operator<=>(const Cid& a, const Cid& b) {
    if (a.version != b.version) return a.version <=> b.version;
    if (a.codec != b.codec) return a.codec <=> b.codec;
    if (a.hash_code != b.hash_code) return a.hash_code <=> b.hash_code;
    if (a.digest_len != b.digest_len) return a.digest_len <=> b.digest_len;
    return compare_digests(a, b) <=> 0;
  }

 private:
  // Below, at or above zero as a's digest bytes sort before, with or after
  // b's (bytes past digest_len are zero in both).
  static int compare_digests(const Cid& a, const Cid& b) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.digest.data(), sizeof x);
    std::memcpy(&y, b.digest.data(), sizeof y);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = std::byteswap(x);
        y = std::byteswap(y);
      }
      return x < y ? -1 : 1;
    }
    return std::memcmp(a.digest.data() + sizeof x, b.digest.data() + sizeof y, kMaxDigestLen - sizeof x);
  }
};

// Spreads CIDs over buckets by their digest bytes. Not noexcept on purpose:
// the standard library then keeps each entry's hash beside it, so growing a
// large map or walking a bucket never goes back to the keys themselves.
struct CidHash {
  std::size_t operator()(const Cid& cid) const;
};

// Why a CID binary form or text did not parse; display(fault) gives its text.
enum class CidParseFault : std::uint8_t {
  InputTooShort,         // "Input too short"
  ParsingError,          // "Failed to parse multihash"
  VarIntDecodeError,     // "Failed to decode unsigned varint format"
  UnexpectedEof,         // "failed to fill whole buffer"
  InvalidCidVersion,     // "Unrecognized CID version"
  InvalidExplicitCidV0,  // "CIDv0 cannot be specified in CIDv1 format"
};
std::string_view display(CidParseFault fault);

// The profile CID of `codec` over the BLAKE3 digest of `bytes`.
Cid profile_cid(std::uint64_t codec, std::span<const std::uint8_t> bytes);

// Names opaque bytes (codec raw). Never fails.
Cid cid_for_raw_bytes(std::span<const std::uint8_t> bytes);

// Names record bytes (codec dag-cbor) after the canonical check has accepted
// them; the check's error is returned unchanged and nothing is hashed then.
std::expected<Cid, CodecError> cid_for_canonical_bytes(std::span<const std::uint8_t> bytes);

// Binary form: CIDv1 is 0x01, varint codec, varint hash code, the digest
// length byte and the digest; CIDv0 is the bare multihash.
// The longest binary form: version, two 10-byte varints, length byte, digest.
inline constexpr std::size_t kMaxCidBinarySize = 1 + 10 + 10 + 1 + kMaxDigestLen;
// Writes the binary form to `out` (room for kMaxCidBinarySize); returns its size.
std::size_t write_cid_bytes(const Cid& cid, std::uint8_t* out);

struct CidBytesRead {
  Cid cid;
  std::size_t size;  // bytes consumed; anything after the digest is left unread
};
std::expected<CidBytesRead, CidParseFault> cid_from_bytes(std::span<const std::uint8_t> bytes);

// Text form: "b" and unpadded lower-case base32 for CIDv1 (59 characters for
// the profile), bare base58btc for CIDv0.
void cid_display(const Cid& cid, std::string& out);
std::string cid_text(const Cid& cid);

// Parses CID text without any profile check: an optional ".../ipfs/" prefix,
// a bare 46-character "Qm" CIDv0, or any multibase text of a binary form.
std::expected<Cid, CidParseFault> parse_cid_text(std::string_view text);

// Parse, then the dag-cbor or raw profile check; failures are CodecErrors.
std::expected<Cid, CodecError> parse_profile_cid(std::string_view text);
std::expected<Cid, CodecError> parse_raw_profile_cid(std::string_view text);

std::expected<void, CodecError> check_dag_cbor_profile(const Cid& cid);
std::expected<void, CodecError> check_raw_profile(const Cid& cid);

}  // namespace vorn::frame

template <>
struct fmt::formatter<vorn::frame::Cid> : fmt::formatter<std::string_view> {
  auto format(const vorn::frame::Cid& cid, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vorn::frame::cid_text(cid), ctx);
  }
};
