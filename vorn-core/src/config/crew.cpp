/*
 * Builds the Crew key table once, skipping unknown keys.
 */
#include "vorn-core/src/config/crew.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<Crew>& record_of(engine::Tag<Crew>) {
  // Only planner is marked required. The other roles, the timeout and the budgets may be absent,
  // and no role text is checked against anything.
  static const engine::Record<Crew> record{
      "Crew", engine::UnknownKeys::skip,
      {
          field<&Crew::planner>("planner").required(),
          field<&Crew::navigator>("navigator"),
          field<&Crew::triage>("triage"),
          field<&Crew::loop>("loop"),
          field<&Crew::role_timeout_secs>("role_timeout_secs"),
          field<&Crew::test>("test"),
          field<&Crew::budgets>("budgets"),
      }};
  return record;
}

}  // namespace vorn::core::config
