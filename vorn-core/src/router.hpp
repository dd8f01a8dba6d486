#pragma once
// The tier router: a fixed table of keywords and one length threshold that
// sorts a prompt into a tier, or an override that answers one tier for every
// prompt. Keywords are matched as byte substrings of the prompt with only the
// ASCII letters lower-cased, so "preview" holds "review" and "upgrade" holds
// "grade"; review keywords win over complex ones, and both over length.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/tier.hpp"

namespace vorn::core {

struct Classification {
  Tier tier;
  double confidence;
  std::vector<std::string> reasons;  // always one entry
};

// Whether `needle` occurs in `haystack` as a contiguous run of bytes; the
// empty needle always does.
inline bool str_contains(std::string_view needle, std::string_view haystack) {
  return haystack.find(needle) != std::string_view::npos;
}

struct Router {
  std::optional<Tier> override_tier;
};

Classification classify_detailed(const Router& router, std::string_view prompt);
inline Tier classify(const Router& router, std::string_view prompt) {
  return classify_detailed(router, prompt).tier;
}

// "Classification(tier={name}, confidence={:.2}, reasons=[\"…\", …])", the
// reasons in debug quoting.
std::string classification_repr(const Classification& classification);

}  // namespace vorn::core
