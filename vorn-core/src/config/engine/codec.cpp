/*
 * Each step replaces `out` wholesale, dropping what it held, and hands back a reference into it
 * for the caller to fill.
 */
#include "vorn-core/src/config/engine/codec.hpp"

namespace vorn::core::config::engine {

toml::Array& write_array(toml::Value& out, std::size_t size) {
  out = toml::Value(toml::Array());
  toml::Array& array = out.as_array();
  array.reserve(size);
  return array;
}

toml::Value& append_slot(toml::Array& array) { return array.emplace_back(); }

toml::Table& write_table(toml::Value& out) {
  out = toml::Value(toml::Table());
  return out.as_table();
}

toml::Value& entry_slot(toml::Table& table, std::string_view key) {
  // try_emplace keeps an existing entry under the same key; a new key gets an empty value.
  return table.try_emplace(std::string(key)).first->second;
}

Written write_string(std::string_view text, toml::Value& out) {
  out = toml::Value(std::string(text));
  return {};
}

}  // namespace vorn::core::config::engine
