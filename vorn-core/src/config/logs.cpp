/*
 * Builds the LogConfig key table on its first call and hands the same record to every reader and
 * writer.
 */
#include "vorn-core/src/config/logs.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<LogConfig>& record_of(engine::Tag<LogConfig>) {
  // The two counts name Usize as their codec; the size and age limits keep the default codec of
  // their std::uint64_t type.
  static const engine::Record<LogConfig> record{
      "LogConfig", engine::UnknownKeys::skip,
      {
          field<&LogConfig::max_sessions, engine::Usize>("max_sessions"),
          field<&LogConfig::max_size_mb>("max_size_mb"),
          field<&LogConfig::max_age_days>("max_age_days"),
          field<&LogConfig::keep_rotated, engine::Usize>("keep_rotated"),
      }};
  return record;
}

}  // namespace vorn::core::config
