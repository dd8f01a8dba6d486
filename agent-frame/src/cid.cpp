/*
 * Builds, writes, reads and checks content identifiers. Profile CIDs come from hashing bytes with
 * BLAKE3 into a V1 Cid. write_cid_bytes gives the binary form that cid_display turns into text,
 * and cid_from_bytes reads that form back, taking CIDv0 and any codec as well. Text parsing drops
 * an /ipfs/ path, decodes the text, then reads the binary form. The parse_*profile_cid functions
 * then run a profile check, and its first mismatch becomes the CodecError.
 */
#include "agent-frame/src/cid.hpp"

#include <algorithm>

#include "agent-frame/src/blake3_digest.hpp"
#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/multibase.hpp"
#include "agent-frame/src/varint.hpp"

namespace vorn::frame {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Reads a varint of the CID header (version or codec).
std::expected<std::uint64_t, CidParseFault> read_header_varint(Bytes bytes, std::size_t& pos) {
  // On failure pos stays where it was; a truncated varint becomes UnexpectedEof and any other
  // varint fault becomes VarIntDecodeError.
  const auto read = read_uvarint(bytes.subspan(pos));
  if (!read) {
    return std::unexpected(read.error() == VarintFault::Truncated ? CidParseFault::UnexpectedEof
                                                                  : CidParseFault::VarIntDecodeError);
  }
  pos += read->size;
  return read->value;
}

// Reads the multihash of a CIDv1: any fault in it is one parse error.
std::expected<void, CidParseFault> read_multihash(Bytes bytes, std::size_t& pos, Cid& cid) {
  const auto code = read_uvarint(bytes.subspan(pos));
  if (!code) return std::unexpected(CidParseFault::ParsingError);
  pos += code->size;
  const auto length = read_uvarint(bytes.subspan(pos));
  // Lengths over kMaxDigestLen are refused before anything is copied, so the copy never runs past
  // the 64-byte digest array; every fault here is reported as ParsingError.
  if (!length || length->value > kMaxDigestLen) return std::unexpected(CidParseFault::ParsingError);
  pos += length->size;
  // The digest must fit in the bytes left after the two varints.
  if (bytes.size() - pos < length->value) return std::unexpected(CidParseFault::ParsingError);
  cid.hash_code = code->value;
  cid.digest_len = static_cast<std::uint8_t>(length->value);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), cid.digest_len, cid.digest.begin());
  pos += cid.digest_len;
  return {};
}

// Ties kMaxCidBinarySize to kMaxUvarintBytes, the width it counts for each of the two header
// varints.
static_assert(kMaxCidBinarySize == 1 + 2 * kMaxUvarintBytes + 1 + kMaxDigestLen);
using CidBinary = std::array<std::uint8_t, kMaxCidBinarySize>;

std::string hex_code(std::uint64_t code) { return fmt::format("{:x}", code); }

// Checks run in a fixed order and the first mismatch is reported: a raw profile CID checked for
// dag-cbor gives "expected dag-cbor codec 0x71, got 0x55".
std::expected<void, CodecError> check_profile(const Cid& cid, std::uint64_t codec, std::string_view codec_name) {
  if (cid.version != CidVersion::V1) return std::unexpected(CodecError::not_profile("expected CIDv1, got V0"));
  if (cid.codec != codec) {
    return std::unexpected(CodecError::not_profile(
        fmt::format("expected {} codec 0x{}, got 0x{}", codec_name, hex_code(codec), hex_code(cid.codec))));
  }
  if (cid.hash_code != kBlake3Code) {
    return std::unexpected(CodecError::not_profile(
        fmt::format("expected BLAKE3 multihash 0x{}, got 0x{}", hex_code(kBlake3Code), hex_code(cid.hash_code))));
  }
  if (cid.digest_len != kProfileDigestLen) {
    return std::unexpected(CodecError::not_profile(
        fmt::format("expected a {}-byte digest, got {} bytes", kProfileDigestLen, cid.digest_len)));
  }
  return {};
}

}  // namespace

std::string_view display(CidParseFault fault) {
  switch (fault) {
    case CidParseFault::InputTooShort: return "Input too short";
    case CidParseFault::ParsingError: return "Failed to parse multihash";
    case CidParseFault::VarIntDecodeError: return "Failed to decode unsigned varint format";
    case CidParseFault::UnexpectedEof: return "failed to fill whole buffer";
    case CidParseFault::InvalidCidVersion: return "Unrecognized CID version";
    case CidParseFault::InvalidExplicitCidV0: return "CIDv0 cannot be specified in CIDv1 format";
  }
  return {};
}

Cid profile_cid(std::uint64_t codec, std::span<const std::uint8_t> bytes) {
  Cid cid;
  cid.version = CidVersion::V1;
  cid.codec = codec;
  cid.hash_code = kBlake3Code;
  cid.digest_len = kProfileDigestLen;
  const Blake3Digest digest = blake3_256(bytes);
  // The rest of digest stays zero from Cid's initialiser, which equality and ordering rely on.
  std::copy(digest.begin(), digest.end(), cid.digest.begin());
  return cid;
}

Cid cid_for_raw_bytes(std::span<const std::uint8_t> bytes) { return profile_cid(kRawCodec, bytes); }

std::expected<Cid, CodecError> cid_for_canonical_bytes(std::span<const std::uint8_t> bytes) {
  auto checked = check_canonical_dag_cbor(bytes);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return profile_cid(kDagCborCodec, bytes);
}

// For a profile CID the output is 0x01, then the codec and the hash code, each a one-byte varint
// because both are below 0x80, then the length byte 32 and the digest: 36 bytes in all. The length
// fits in a plain byte because digest_len is at most 64.
std::size_t write_cid_bytes(const Cid& cid, std::uint8_t* out) {
  std::size_t size = 0;
  if (cid.version == CidVersion::V1) {
    out[size++] = 0x01;
    size += write_uvarint(out + size, cid.codec);
  }
  size += write_uvarint(out + size, cid.hash_code);
  out[size++] = cid.digest_len;
  std::copy_n(cid.digest.begin(), cid.digest_len, out + size);
  return size + cid.digest_len;
}

// Two varints are read before the version is decided: a sha2-256 code followed by 32 is the bare
// multihash of a CIDv0. Otherwise the first varint must be version 1 and the second is the codec.
std::expected<CidBytesRead, CidParseFault> cid_from_bytes(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  const auto first = read_header_varint(bytes, pos);
  if (!first) return std::unexpected(first.error());
  const auto second = read_header_varint(bytes, pos);
  if (!second) return std::unexpected(second.error());

  Cid cid;
  if (*first == kSha2_256Code && *second == 32) {
    // The fixed 0x12 0x20 lead of a CIDv0 multihash.
    if (bytes.size() - pos < 32) return std::unexpected(CidParseFault::UnexpectedEof);
    cid.version = CidVersion::V0;
    cid.codec = kDagPbCodec;
    cid.hash_code = kSha2_256Code;
    cid.digest_len = 32;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), 32, cid.digest.begin());
    return CidBytesRead{cid, pos + 32};
  }
  if (*first == 0) return std::unexpected(CidParseFault::InvalidExplicitCidV0);
  if (*first != 1) return std::unexpected(CidParseFault::InvalidCidVersion);
  cid.version = CidVersion::V1;
  cid.codec = *second;
  if (auto hash = read_multihash(bytes, pos, cid); !hash) return std::unexpected(hash.error());
  // pos is the count of bytes consumed; anything after the digest is left to the caller, who can
  // compare pos to the input size.
  return CidBytesRead{cid, pos};
}

void cid_display(const Cid& cid, std::string& out) {
  CidBinary binary;
  const std::span<const std::uint8_t> bytes(binary.data(), write_cid_bytes(cid, binary.data()));
  // CIDv1 text is 'b' followed by lower-case base32, and CIDv0 text has no multibase prefix; both
  // are appended to out without clearing it.
  if (cid.version == CidVersion::V1) {
    out.push_back('b');
    append_base32_lower(out, bytes);
  } else {
    append_base58btc(out, bytes);
  }
}

std::size_t CidHash::operator()(const Cid& cid) const {
  const std::string_view digest(reinterpret_cast<const char*>(cid.digest.data()), cid.digest_len);
  // Only the digest up to digest_len and the codec are hashed, so raw and dag-cbor CIDs of the
  // same bytes land in different buckets. CIDs that are equal under operator== always get the same
  // hash.
  return std::hash<std::string_view>{}(digest) ^ static_cast<std::size_t>(cid.codec);
}

std::string cid_text(const Cid& cid) {
  std::string out;
  // A profile CID's text is 59 characters: 'b' and 58 base32 characters for its 36 binary bytes.
  out.reserve(60);
  cid_display(cid, out);
  return out;
}

std::expected<Cid, CidParseFault> parse_cid_text(std::string_view text) {
  constexpr std::string_view kIpfs = "/ipfs/";
  // Everything up to and including the first /ipfs/ is dropped, wherever it occurs in the text.
  if (const auto at = text.find(kIpfs); at != std::string_view::npos) text.remove_prefix(at + kIpfs.size());
  if (text.size() < 2) return std::unexpected(CidParseFault::InputTooShort);
  // A 46-character text starting with Qm is read as base58btc with no multibase prefix; all other
  // text goes through multibase_decode. Any decoding failure becomes ParsingError.
  const bool bare_v0 = text.size() == 46 && text.starts_with("Qm");
  const auto binary = bare_v0 ? base58btc_decode(text) : multibase_decode(text);
  if (!binary) return std::unexpected(CidParseFault::ParsingError);
  const auto read = cid_from_bytes(*binary);
  if (!read) return std::unexpected(read.error());
  return read->cid;
}

std::expected<Cid, CodecError> parse_profile_cid(std::string_view text) {
  const auto cid = parse_cid_text(text);
  // A parse fault becomes an invalid_cid error carrying the display text; a profile mismatch comes
  // back as check_profile made it.
  if (!cid) return std::unexpected(CodecError::invalid_cid(std::string(display(cid.error()))));
  if (auto checked = check_dag_cbor_profile(*cid); !checked) return std::unexpected(std::move(checked.error()));
  return *cid;
}

std::expected<Cid, CodecError> parse_raw_profile_cid(std::string_view text) {
  const auto cid = parse_cid_text(text);
  if (!cid) return std::unexpected(CodecError::invalid_cid(std::string(display(cid.error()))));
  if (auto checked = check_raw_profile(*cid); !checked) return std::unexpected(std::move(checked.error()));
  return *cid;
}

std::expected<void, CodecError> check_dag_cbor_profile(const Cid& cid) { return check_profile(cid, kDagCborCodec, "dag-cbor"); }

std::expected<void, CodecError> check_raw_profile(const Cid& cid) { return check_profile(cid, kRawCodec, "raw"); }

}  // namespace vorn::frame
