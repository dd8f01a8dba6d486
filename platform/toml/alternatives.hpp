#pragma once
// The list of names that follows "expected " in an unknown-field or
// unknown-variant message: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
//
// This is the one renderer the TOML layer uses; it belongs with the text
// helpers and moves there once they carry it.

#include <span>
#include <string>
#include <string_view>

namespace vorn::toml {

// Names in the given order, each between backquotes. An empty list renders as
// the empty text (callers always have at least one name).
std::string expected_alternatives(std::span<const std::string_view> names);

}  // namespace vorn::toml
