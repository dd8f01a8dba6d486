/*
 * Builds expected hex for DAG-CBOR fixtures piece by piece, so tests can concatenate whole items.
 */
#include "agent-frame/tests/cbor_fixtures.hpp"

#include "agent-frame/src/cbor_writer.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::frame::fixtures {

using testing::from_hex;
using testing::to_hex;

Cid record_cid(std::uint8_t n) { return profile_cid(kDagCborCodec, std::vector<std::uint8_t>{n}); }
Cid raw_cid(std::uint8_t n) { return profile_cid(kRawCodec, std::vector<std::uint8_t>{n}); }

std::string text_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  CborWriter(out).text(text);
  return to_hex(out);
}

std::string cid_hex(const Cid& cid) {
  std::uint8_t bytes[kMaxCidBinarySize];
  return to_hex({bytes, write_cid_bytes(cid, bytes)});
}

// The head is fixed: tag 42, then a byte string of 0x25 = 37 bytes holding a zero byte plus the
// CID. It therefore fits only CIDs whose binary form is 36 bytes.
std::string link_hex(const Cid& cid) { return "d82a5825 00" + cid_hex(cid); }

std::string map_hex(const Entries& entries) {
  std::vector<std::uint8_t> out;
  CborWriter writer(out);
  writer.map_head(entries.size());
  for (const auto& [key, value] : entries) {
    writer.text(key);
    const auto bytes = from_hex(value);
    // Values are spliced in as given and entries are not sorted, so canonical output needs the
    // caller to list keys in DAG-CBOR order.
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return to_hex(out);
}

}  // namespace vorn::frame::fixtures
