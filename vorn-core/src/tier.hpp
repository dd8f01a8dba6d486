#pragma once
// Routing tiers. Each tier has a number (its Python int), a label (the
// upper-case word that configuration files, case files and Python's str()
// use) and a name (how reprs and error texts show it).
//
//   number  label       name
//   0       "FAST"      "Fast"
//   1       "STANDARD"  "Standard"
//   2       "COMPLEX"   "Complex"
//   3       "REVIEW"    "Review"

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace vorn::core {

namespace config {
// Declared here without its values so that users of tiers need not include the
// configuration engine; the values are declared with the configuration's
// other words (config/words.hpp).
enum class Tier;
}  // namespace config
using config::Tier;

// Every tier, in number order.
extern const std::array<Tier, 4> kAllTiers;

int tier_number(Tier tier);
std::string_view tier_label(Tier tier);
std::string_view tier_name(Tier tier);

// Reads a label in any mix of ASCII case (no white space is trimmed). The
// failure is the message "invalid tier: {} (expected FAST|STANDARD|COMPLEX|REVIEW)"
// holding the upper-cased text.
std::expected<Tier, std::string> parse_tier(std::string_view text);

}  // namespace vorn::core
