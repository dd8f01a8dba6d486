#include "vorn-core/src/config/reader.hpp"

namespace vorn::core::config {

std::expected<Config, toml::TomlReadError> config_from_toml_text(const toml::Document& document) {
  auto config = engine::read_text<Config>(document.root());
  if (!config) config.error().set_source(document.source());
  return config;
}

std::expected<Config, toml::TomlReadError> config_from_text(std::string_view text) {
  auto document = toml::parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return config_from_toml_text(*document);
}

std::expected<Config, toml::TomlReadError> config_from_toml_value(const toml::Value& value) {
  return engine::read_value<Config>(value);
}

std::expected<toml::Table, engine::WriteBackError> config_to_toml_table(const Config& config) {
  toml::Value out;
  auto written = engine::write_value(config, out);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(out.as_table());
}

}  // namespace vorn::core::config
