/*
 * Binds the six phase commands to keys of the same names, in one record built on the first call
 * and then shared.
 */
#include "vorn-core/src/config/lifecycle.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<PhaseCommands>& record_of(engine::Tag<PhaseCommands>) {
  // With refuse, a key outside these six fails the read instead of being dropped.
  static const engine::Record<PhaseCommands> record{
      "PhaseCommands", engine::UnknownKeys::refuse,
      {
          field<&PhaseCommands::setup>("setup"),
          field<&PhaseCommands::format>("format"),
          field<&PhaseCommands::lint>("lint"),
          field<&PhaseCommands::test>("test"),
          field<&PhaseCommands::check>("check"),
          field<&PhaseCommands::clean>("clean"),
      }};
  return record;
}

}  // namespace vorn::core::config
