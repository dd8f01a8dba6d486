#pragma once
// The entries of the configuration readers and of the write-back.
//
// Document path: the text of one file, read in one pass over its parsed
// document; a failure carries the position of the failing value and the
// source text, and renders against the source line:
//
//   TOML parse error at line 2, column 1
//     |
//   2 | foo = 1
//     | ^^^
//   unknown field `foo`, expected `owned_suffixes`
//
// Table path: a parsed table, possibly layered from several files; a failure
// renders as its message and the key path ("in `scratch`").

#include <cstddef>
#include <expected>
#include <string_view>

#include "platform/toml/document.hpp"
#include "platform/toml/read_error.hpp"
#include "platform/toml/value.hpp"
#include "vorn-core/src/config/config.hpp"

namespace vorn::core::config {

// Reads the root table of a parsed document.
std::expected<Config, toml::TomlReadError> config_from_toml_text(const toml::Document& document);

// Reads a parsed (merged) table; an array is taken as the positional form.
// The configuration read may hold no more than the size of the texts the
// table was read from allows (see engine/budget.hpp).
std::expected<Config, toml::TomlReadError> config_from_toml_value(const toml::Value& value, std::size_t text_size);

// Writes a configuration back into a TOML table with the keys and value
// shapes of a configuration file.
std::expected<toml::Table, engine::WriteBackError> config_to_toml_table(const Config& config);

}  // namespace vorn::core::config
