/*
 * Builds the CrewBudgets key table once, skipping unknown keys.
 */
#include "vorn-core/src/config/crew_budgets.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<CrewBudgets>& record_of(engine::Tag<CrewBudgets>) {
  // The three caps are optional and have no lower or upper bound, so 0 is kept as a set cap. Only
  // the review word list is marked omit_when_empty.
  static const engine::Record<CrewBudgets> record{
      "CrewBudgets", engine::UnknownKeys::skip,
      {
          field<&CrewBudgets::max_attempts>("max_attempts"),
          field<&CrewBudgets::max_files_touched>("max_files_touched"),
          field<&CrewBudgets::max_lines_changed>("max_lines_changed"),
          field<&CrewBudgets::require_human_review_on>("require_human_review_on").omit_when_empty(),
      }};
  return record;
}

}  // namespace vorn::core::config
