#include "vorn-eval/src/texts.hpp"

#include <cmath>
#include <cstdio>

#include "platform/text/quote.hpp"

namespace vorn::eval {

std::string format_score(double score) {
  if (std::isnan(score)) return "NaN";
  if (std::isinf(score)) return score > 0 ? "inf" : "-inf";
  // printf rounds the exact binary value, ties to even, as the display form expects.
  char buffer[400];
  const int length = std::snprintf(buffer, sizeof buffer, "%.2f", score);
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += text::debug_quoted(texts[i]);
  }
  out += "]";
  return out;
}

}  // namespace vorn::eval
