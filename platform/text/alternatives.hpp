#pragma once
// The list of accepted names that ends messages such as
// "unknown field `x`, expected {}": every name in backticks; one name alone,
// two joined by " or ", three or more after "one of " separated by ", ".

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace vorn::text {

inline std::string alternatives_text(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() >= 3) out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

inline std::string alternatives_text(std::initializer_list<std::string_view> names) {
  return alternatives_text(std::span<const std::string_view>(names.begin(), names.size()));
}

}  // namespace vorn::text
