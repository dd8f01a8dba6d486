#pragma once
// A compact, typed text of a tree, for comparing parses with the expected
// trees of the corpus and trees with one another: tables as {key = value, ...}
// in key order, arrays as [...], strings debug-quoted, numbers as i:N and f:X,
// date-times as odt:, ldt:, ld: or lt: with their canonical text.

#include <string>
#include <vector>

#include "platform/toml/document.hpp"
#include "platform/toml/value.hpp"

namespace vorn::toml::testing {

// A parsed document's value.
std::string dump(const DocValue& value);
// A value of the table path's tree, read through const access (packed levels
// where they lie), in the same form.
std::string dump(ValueView value);

// The keys of a table's top level, in order: what a merge that failed must
// leave of each layer.
std::vector<std::string> top_level_keys(ValueView table);

}  // namespace vorn::toml::testing
