#pragma once
// `budgets` of a crew: caps on attempts, touched files and changed lines, and
// the words on which a human review is required.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Unknown keys are skipped. A count is set only when given (0 included); the
// review words keep the file's order and repeats. Written back with the set
// counts only, and the review words only when there are some.
struct CrewBudgets {
  std::optional<std::uint32_t> max_attempts;
  std::optional<std::uint32_t> max_files_touched;
  std::optional<std::uint32_t> max_lines_changed;
  std::vector<std::string> require_human_review_on;

  friend bool operator==(const CrewBudgets&, const CrewBudgets&) = default;
};

const engine::Record<CrewBudgets>& record_of(engine::Tag<CrewBudgets>);

}  // namespace vorn::core::config
