#include <cmath>
#include <cstdio>

#include "vorn-eval/src/evaluator.hpp"

namespace vorn::eval {

std::string format_score(double score) {
  if (std::isnan(score)) return "NaN";
  if (std::isinf(score)) return score > 0 ? "inf" : "-inf";
  // printf rounds the exact binary value, ties to even, as the display form expects.
  char buffer[400];
  const int length = std::snprintf(buffer, sizeof buffer, "%.2f", score);
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace vorn::eval
