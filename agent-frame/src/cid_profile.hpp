#pragma once
// The two profiles a CID field can require, for readers that take the profile
// from the field they are reading.

#include <cstdint>
#include <expected>
#include <string_view>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"

namespace vorn::frame {

enum class CidProfile : std::uint8_t {
  dag_cbor,  // records: codec 0x71
  raw,       // opaque bytes: codec 0x55
};

// Whether the CID is of the profile, without the words of what is wrong.
inline bool is_profile_cid(const Cid& cid, CidProfile profile) {
  return cid.version == CidVersion::V1 && cid.codec == (profile == CidProfile::dag_cbor ? kDagCborCodec : kRawCodec) &&
         cid.hash_code == kBlake3Code && cid.digest_len == kProfileDigestLen;
}

inline std::expected<void, CodecError> check_profile(const Cid& cid, CidProfile profile) {
  return profile == CidProfile::dag_cbor ? check_dag_cbor_profile(cid) : check_raw_profile(cid);
}

inline std::expected<Cid, CodecError> parse_cid_of_profile(std::string_view text, CidProfile profile) {
  return profile == CidProfile::dag_cbor ? parse_profile_cid(text) : parse_raw_profile_cid(text);
}

}  // namespace vorn::frame
