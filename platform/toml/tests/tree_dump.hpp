#pragma once
// A compact, typed text of a document tree for comparing parses with the
// expected trees of the corpus: tables as {key = value, ...} in key order,
// arrays as [...], strings debug-quoted, numbers as i:N and f:X, date-times as
// odt:, ldt:, ld: or lt: with their canonical text.

#include <string>

#include "platform/toml/document.hpp"

namespace vorn::toml::testing {

std::string dump(const DocValue& value);

}  // namespace vorn::toml::testing
