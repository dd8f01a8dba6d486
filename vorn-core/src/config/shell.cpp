/*
 * Record for `[shell]`: three keys, none required, unknown keys skipped. An absent key stays an
 * empty optional instead of taking a default.
 */
#include "vorn-core/src/config/shell.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<ShellConfig>& record_of(engine::Tag<ShellConfig>) {
  static const engine::Record<ShellConfig> record{
      "ShellConfig", engine::UnknownKeys::skip,
      {
          field<&ShellConfig::windows_cmd>("windows_cmd"),
          field<&ShellConfig::engine>("engine"),
          field<&ShellConfig::env_passthrough>("env_passthrough"),
      }};
  return record;
}

}  // namespace vorn::core::config
