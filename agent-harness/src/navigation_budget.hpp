#pragma once
// What navigation has spent in the current turn: time, catalog and project
// calls, and the selections tried. The turn start clears it.

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "agent-frame/src/cid.hpp"

namespace vorn::harness {

struct NavigationBudget {
  // Seconds and nanoseconds (below one second); additions saturate.
  std::uint64_t elapsed_seconds = 0;
  std::uint32_t elapsed_nanos = 0;
  std::uint64_t navigation_calls = 0;
  std::set<std::vector<frame::Cid>> selection_attempts;

  void reset() { *this = NavigationBudget{}; }
  void charge(std::uint64_t seconds, std::uint32_t nanos);
  void charge(std::chrono::nanoseconds spent);
  // Strictly more time spent than `max_elapsed_ms` allows.
  bool exceeded(std::uint64_t max_elapsed_ms) const;
};

}  // namespace vorn::harness
