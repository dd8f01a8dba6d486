#pragma once
// `[crews.<name>]`, and the whole of one crew drop-in file: what fills each
// of the roles planner, navigator, triage, loop and test, a time limit per
// role and optional budgets. The role texts are held as written.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn-core/src/config/crew_budgets.hpp"
#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Unknown keys are skipped; `planner` is required, in a table and in the
// positional form alike.
struct Crew {
  std::string planner;
  std::optional<std::string> navigator;
  std::optional<std::string> triage;
  std::optional<std::string> loop;
  std::optional<std::uint64_t> role_timeout_secs;
  std::optional<std::string> test;
  std::optional<CrewBudgets> budgets;

  friend bool operator==(const Crew&, const Crew&) = default;
};

const engine::Record<Crew>& record_of(engine::Tag<Crew>);

}  // namespace vorn::core::config
