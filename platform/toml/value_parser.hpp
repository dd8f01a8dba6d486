#pragma once
// Parsing a TOML text straight into the generic value tree, for a file read
// whole before layering. The tree and the failures are those of parsing the
// document and converting its root with toml_value_from_toml_text, but the
// document is never held beside the tree: the parse builds the tree itself,
// so what a text costs is the tree alone (16 bytes a value, more for tables
// and long strings). A number that does not convert is looked up afterwards
// in the document, so that the failure reported is the first in the order
// the tables hand out their entries.

#include <expected>
#include <string_view>

#include "platform/toml/read_error.hpp"
#include "platform/toml/value.hpp"

namespace vorn::toml {

// The text's root table; a failure carries its span and the source text.
std::expected<Value, TomlReadError> parse_value(std::string_view text);

}  // namespace vorn::toml
