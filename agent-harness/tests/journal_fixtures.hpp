#pragma once
// Journal records in hex, for the suites of the journal's records: CIDs of
// test bytes, and maps spelled entry by entry in DAG-CBOR key order.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent-frame/tests/cbor_fixtures.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::harness::testing {

using frame::fixtures::Entries;
using frame::fixtures::link_hex;
using frame::fixtures::map_hex;
using frame::fixtures::raw_cid;
using frame::fixtures::record_cid;
using frame::fixtures::text_hex;

// Hex written with spaces and comments' grouping, as the writers' output is shown.
inline std::string hex(std::string_view spaced) { return vorn::testing::to_hex(vorn::testing::from_hex(spaced)); }

// `entries` with the value of `key` replaced, or the entry added.
inline Entries with_entry(Entries entries, const std::string& key, const std::string& value) {
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = value;
      return entries;
    }
  }
  entries.push_back({key, value});
  return entries;
}

// `entries` without `key`.
inline Entries without_entry(Entries entries, const std::string& key) {
  std::erase_if(entries, [&](const auto& entry) { return entry.first == key; });
  return entries;
}

// The map of `entries` with its keys in DAG-CBOR order, as canonical bytes have them.
inline std::string sorted_map_hex(Entries entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
  return map_hex(entries);
}

// A record: {word: {fields}}.
inline std::string record_hex(std::string_view word, const Entries& fields) {
  return "a1" + text_hex(word) + sorted_map_hex(fields);
}

// A node holding `payload` (hex) under the given parents (hex of the links, in order).
inline std::string node_hex(const std::string& payload, const std::vector<std::string>& parent_links = {},
                            const Entries& extra = {}) {
  // An array head of fewer than 16 elements: 0x80 plus the count.
  std::string parents = std::string("8") + "0123456789abcdef"[parent_links.size()];
  for (const std::string& link : parent_links) parents += link;
  Entries entries = {{"parents", parents}, {"payload", payload}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return sorted_map_hex(entries);
}

}  // namespace vorn::harness::testing
