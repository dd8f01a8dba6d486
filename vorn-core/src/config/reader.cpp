/*
 * Entry points of the config module. The document path defers to read_file_record, the table path
 * reads with the generic engine under a read budget, and write-back turns a Config into a TOML
 * table.
 */
#include "vorn-core/src/config/reader.hpp"

#include "vorn-core/src/config/engine/budget.hpp"
#include "vorn-core/src/config/file_record.hpp"

namespace vorn::core::config {

std::expected<Config, toml::TomlReadError> config_from_toml_text(const toml::Document& document) {
  return read_file_record<Config>(document);
}

// The budget is seeded with the text size and the footprint of `value` itself, its sizeof plus its
// heap bytes. keep() is reached only after a successful read.
std::expected<Config, toml::TomlReadError> config_from_toml_value(const toml::Value& value, std::size_t text_size) {
  engine::ReadBudget budget(text_size, sizeof(value) + value.heap_bytes());
  auto config = engine::read_value<Config>(value);
  if (config) budget.keep();
  return config;
}

// A write-back error is passed on unchanged. On success, the table held by the written value is
// moved out rather than copied.
std::expected<toml::Table, engine::WriteBackError> config_to_toml_table(const Config& config) {
  toml::Value out;
  auto written = engine::write_value(config, out);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(out.as_table());
}

}  // namespace vorn::core::config
