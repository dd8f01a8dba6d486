#pragma once
// A half-open byte range [start, end) in a TOML source text.

#include <cstddef>

namespace vorn::toml {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const Span&, const Span&) = default;
};

}  // namespace vorn::toml
