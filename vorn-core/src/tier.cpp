/*
 * Maps each tier to its number, label and name. It reads a label back by upper-casing the input
 * and comparing it with each tier's label in kAllTiers order.
 */
#include "vorn-core/src/tier.hpp"

#include <fmt/format.h>

#include "platform/text/ascii.hpp"

#include "vorn-core/src/config/words.hpp"

namespace vorn::core {

const std::array<Tier, 4> kAllTiers = {Tier::fast, Tier::standard, Tier::complex, Tier::review};

int tier_number(Tier tier) { return static_cast<int>(tier); }

std::string_view tier_label(Tier tier) { return config::engine::word_of(tier); }

std::string_view tier_name(Tier tier) {
  switch (tier) {
    case Tier::fast: return "Fast";
    case Tier::standard: return "Standard";
    case Tier::complex: return "Complex";
    case Tier::review: return "Review";
  }
  // Reached only by a value outside the four declared tiers, which gets the empty name.
  return {};
}

std::expected<Tier, std::string> parse_tier(std::string_view text) {
  const std::string upper = text::ascii_uppercase(text);
  for (Tier tier : kAllTiers) {
    if (upper == tier_label(tier)) return tier;
  }
  // The message echoes the upper-cased text, so "Quick" is reported as QUICK.
  return std::unexpected(fmt::format("invalid tier: {} (expected FAST|STANDARD|COMPLEX|REVIEW)", upper));
}

}  // namespace vorn::core
