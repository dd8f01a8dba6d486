/*
 * Classifies a prompt into a tier with fixed rules, tried in order: an override tier, review
 * keywords, complex keywords, then prompt length. Each rule returns a Classification with its own
 * confidence and one reason, and the first rule that holds wins. classification_repr renders such
 * a result as text for Python's repr.
 */
#include "vorn-core/src/router.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/text/quote.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core {

namespace {

constexpr std::array<std::string_view, 3> kReviewKeywords{"review", "grade", "critique"};
constexpr std::array<std::string_view, 3> kComplexKeywords{"refactor", "redesign", "architect"};
constexpr std::size_t kStandardLength = 200;

// Stops at the first keyword for which str_contains holds. The keywords are lower-case ASCII, to
// match the lowered prompt.
bool any_keyword(std::span<const std::string_view> keywords, std::string_view lowered) {
  for (std::string_view keyword : keywords) {
    if (str_contains(keyword, lowered)) return true;
  }
  return false;
}

}  // namespace

Classification classify_detailed(const Router& router, std::string_view prompt) {
  if (router.override_tier) return {*router.override_tier, 1.0, {"tier override active"}};
  // Only ASCII letters are lowered, so "REVIEW" matches but non-ASCII case forms are left
  // unchanged.
  const std::string lowered = text::ascii_lowercase(prompt);
  // Review keywords are checked first, so "review this refactor" gives Tier::review at 0.85, not
  // Tier::complex.
  if (any_keyword(kReviewKeywords, lowered)) return {Tier::review, 0.85, {"review keyword detected"}};
  if (any_keyword(kComplexKeywords, lowered)) return {Tier::complex, 0.8, {"complex keyword detected"}};
  // Length is the byte size of the original prompt. A 200-byte prompt with no keyword gives
  // standard at 0.5; a 199-byte one falls through to fast at 0.7.
  if (prompt.size() >= kStandardLength) return {Tier::standard, 0.5, {"no keyword match, length >= 200"}};
  // The count is in bytes although the reason says "chars".
  return {Tier::fast, 0.7, {fmt::format("short prompt ({} chars < 200)", prompt.size())}};
}

// Example output: Classification(tier=..., confidence=0.85, reasons=[...]), with each reason
// quoted by debug_quoted and separated by ", ".
std::string classification_repr(const Classification& classification) {
  std::string reasons = "[";
  for (std::size_t i = 0; i < classification.reasons.size(); ++i) {
    if (i > 0) reasons += ", ";
    reasons += text::debug_quoted(classification.reasons[i]);
  }
  reasons += "]";
  return fmt::format("Classification(tier={}, confidence={:.2f}, reasons={})", tier_name(classification.tier),
                     classification.confidence, reasons);
}

}  // namespace vorn::core
