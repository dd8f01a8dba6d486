/*
 * Record for one named permission preset: five keys, none required, unknown ones skipped. An empty
 * table therefore reads as a preset with `readonly` false, both lists empty, and no scope or call
 * count.
 */
#include "vorn-core/src/config/permission_presets.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<NamedPermissionPreset>& record_of(engine::Tag<NamedPermissionPreset>) {
  static const engine::Record<NamedPermissionPreset> record{
      "NamedPermissionPreset", engine::UnknownKeys::skip,
      {
          field<&NamedPermissionPreset::fs_read>("fs_read"),
          field<&NamedPermissionPreset::readonly>("readonly"),
          field<&NamedPermissionPreset::exec_allow>("exec_allow"),
          field<&NamedPermissionPreset::deny>("deny"),
          field<&NamedPermissionPreset::max_calls>("max_calls"),
      }};
  return record;
}

}  // namespace vorn::core::config
