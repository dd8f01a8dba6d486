#pragma once
// Spelling canonical DAG-CBOR fixtures item by item, in hex.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-frame/src/cid.hpp"

namespace vorn::frame::fixtures {

// Profile CIDs of the one byte `n`: of the record (dag-cbor) and raw profiles.
Cid record_cid(std::uint8_t n);
Cid raw_cid(std::uint8_t n);

// A CID's binary form.
std::string cid_hex(const Cid& cid);

// A CBOR text item, and a link.
std::string text_hex(std::string_view text);
std::string link_hex(const Cid& cid);

// A map of the entries in the order given: keys as text, values as hex.
using Entries = std::vector<std::pair<std::string, std::string>>;
std::string map_hex(const Entries& entries);

}  // namespace vorn::frame::fixtures
