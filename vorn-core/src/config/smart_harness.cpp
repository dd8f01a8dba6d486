/*
 * Record for `[smart_harness]`, which refuses unknown keys and carries a finishing check that runs
 * the built-in adjudication protocol check. The two paths use the FilePath codec and most budgets
 * use Usize. Keys that are left out keep SmartHarnessConfig's initialisers.
 */
#include "vorn-core/src/config/smart_harness.hpp"

namespace vorn::core::config {

using engine::field;

namespace {

// The default adjudication settings come from the built-in protocol, also
// when the section leaves `adjudication` out.
engine::Read<void> check_protocol(SmartHarnessConfig&) { return check_adjudication_protocol(); }

}  // namespace

// The static is copy-initialised from the result of finishing_with applied to a freshly built
// record. The finishing check is therefore part of the one shared record, built once on the first
// call.
const engine::Record<SmartHarnessConfig>& record_of(engine::Tag<SmartHarnessConfig>) {
  using engine::FilePath;
  using engine::Optional;
  using engine::Usize;
  // `max_elapsed_ms` is the only budget without the Usize codec, so it reads through the default
  // for its 64-bit type. `frame_dir` and `model_path` pair Optional with FilePath, so an absent
  // path stays absent.
  static const engine::Record<SmartHarnessConfig> record =
      engine::Record<SmartHarnessConfig>{
          "SmartHarnessConfig", engine::UnknownKeys::refuse,
          {
              field<&SmartHarnessConfig::enabled>("enabled"),
              field<&SmartHarnessConfig::frame_dir, Optional<FilePath>>("frame_dir"),
              field<&SmartHarnessConfig::backend>("backend"),
              field<&SmartHarnessConfig::device>("device"),
              field<&SmartHarnessConfig::model>("model"),
              field<&SmartHarnessConfig::model_path, Optional<FilePath>>("model_path"),
              field<&SmartHarnessConfig::adjudication>("adjudication"),
              field<&SmartHarnessConfig::max_catalog_entries, Usize>("max_catalog_entries"),
              field<&SmartHarnessConfig::max_fetched_bytes, Usize>("max_fetched_bytes"),
              field<&SmartHarnessConfig::max_dereferences, Usize>("max_dereferences"),
              field<&SmartHarnessConfig::max_navigation_calls, Usize>("max_navigation_calls"),
              field<&SmartHarnessConfig::max_retries, Usize>("max_retries"),
              field<&SmartHarnessConfig::max_elapsed_ms>("max_elapsed_ms"),
              field<&SmartHarnessConfig::max_history_nodes, Usize>("max_history_nodes"),
              field<&SmartHarnessConfig::max_record_bytes, Usize>("max_record_bytes"),
              field<&SmartHarnessConfig::max_slice_bytes, Usize>("max_slice_bytes"),
          }}
          .finishing_with(check_protocol);
  return record;
}

}  // namespace vorn::core::config
