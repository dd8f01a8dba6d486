// Fuzz target for CID text and binary parsing. A parsed CID prints to text
// that parses back to the same CID; the profile parsers agree with parsing
// followed by the profile check; a binary form read from the input is exactly
// what the CID writes back for the bytes it consumed.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "agent-frame/src/cid.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn::frame;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto parsed = parse_cid_text(text);
  const auto record = parse_profile_cid(text);
  const auto raw = parse_raw_profile_cid(text);
  if (!parsed) {
    require(!record && record.error().kind == CodecError::Kind::InvalidCid);
    require(!raw && raw.error().kind == CodecError::Kind::InvalidCid);
  } else {
    const std::string printed = cid_text(*parsed);
    const auto reparsed = parse_cid_text(printed);
    require(reparsed.has_value() && *reparsed == *parsed);
    require(record.has_value() == check_dag_cbor_profile(*parsed).has_value());
    require(raw.has_value() == check_raw_profile(*parsed).has_value());
    if (record) require(printed.size() == 59 && printed.starts_with("bafyr4i"));
    if (raw) require(printed.size() == 59 && printed.starts_with("bafkr4i"));
  }

  const auto binary = cid_from_bytes({data, size});
  if (binary) {
    std::uint8_t written[kMaxCidBinarySize];
    const std::size_t length = write_cid_bytes(binary->cid, written);
    require(binary->size <= size && length == binary->size);
    require(std::equal(written, written + length, data));
  }
  return 0;
}
