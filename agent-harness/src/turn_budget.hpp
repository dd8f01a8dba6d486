#pragma once
// What one turn of the host has spent of its navigation budgets. start_turn
// clears it; navigation, re-reads and the host's own accounting charge it
// until the next start_turn. Sums saturate: a budget that cannot grow any
// further is exhausted, never wrapped back to small.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "agent-frame/src/cid.hpp"

namespace vorn::harness {

// Budgets and byte counts add up to at most the largest count, never wrapping to small.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Navigation time charged to a turn: whole seconds and the nanoseconds past
// them (always below one second).
struct TurnElapsed {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  // Adds a duration; past the largest duration it stays at the largest.
  void add(std::uint64_t more_seconds, std::uint32_t more_nanos) {
    constexpr std::uint64_t kSecond = 1'000'000'000;
    const std::uint64_t total_nanos = std::uint64_t{nanos} + more_nanos;
    std::uint64_t whole = 0;
    if (__builtin_add_overflow(seconds, more_seconds, &whole) ||
        __builtin_add_overflow(whole, total_nanos / kSecond, &whole)) {
      seconds = std::numeric_limits<std::uint64_t>::max();
      nanos = static_cast<std::uint32_t>(kSecond - 1);
      return;
    }
    seconds = whole;
    nanos = static_cast<std::uint32_t>(total_nanos % kSecond);
  }
  void add_milliseconds(std::uint64_t milliseconds) {
    add(milliseconds / 1000, static_cast<std::uint32_t>(milliseconds % 1000) * 1'000'000);
  }
  // A negative duration (a clock that stepped back) adds nothing.
  void add(std::chrono::nanoseconds spent) {
    if (spent.count() <= 0) return;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(spent);
    add(static_cast<std::uint64_t>(whole.count()), static_cast<std::uint32_t>((spent - whole).count()));
  }
  // Strictly more time than `max_elapsed_ms` allows.
  bool exceeds(std::uint64_t max_elapsed_ms) const {
    const std::uint64_t limit_seconds = max_elapsed_ms / 1000;
    const std::uint32_t limit_nanos = static_cast<std::uint32_t>(max_elapsed_ms % 1000) * 1'000'000;
    return seconds > limit_seconds || (seconds == limit_seconds && nanos > limit_nanos);
  }

  friend bool operator==(const TurnElapsed&, const TurnElapsed&) = default;
};

struct TurnBudget {
  std::optional<std::uint64_t> tool_mark;  // tool invocations journalled before the turn began
  TurnElapsed elapsed;                     // against max_elapsed_ms
  std::uint64_t fetched_bytes = 0;         // source bytes fetched by re-reads, against max_fetched_bytes
  std::uint64_t dereferences = 0;          // against max_dereferences
  std::uint64_t navigation_calls = 0;      // catalog and projection calls, against max_navigation_calls
  std::set<std::vector<frame::Cid>> selection_attempts;  // distinct selections tried, against max_retries
  std::uint64_t queued_proposals = 0;      // composition proposals queued this turn

  friend bool operator==(const TurnBudget&, const TurnBudget&) = default;
};

}  // namespace vorn::harness
