#pragma once
// Canonical bytes of the composition records, written as their producers
// write them (the module itself only reads such records).

#include <cstdint>
#include <vector>

#include "agent-harness/src/composition_records.hpp"

namespace vorn::harness {

std::vector<std::uint8_t> encode_catalog(const Catalog& catalog);
std::vector<std::uint8_t> encode_page(const Page& page);
std::vector<std::uint8_t> encode_policy(const Policy& policy);
std::vector<std::uint8_t> encode_actor(const Actor& actor);
std::vector<std::uint8_t> encode_queued(const Queued& queued);
std::vector<std::uint8_t> encode_submission(const Submission& submission);
std::vector<std::uint8_t> encode_decision(const Decision& decision);

}  // namespace vorn::harness
