/*
 * Renders names as backquoted alternatives: one name alone, two joined by " or ", and three or
 * more as a comma list after "one of ".
 */
#include "platform/toml/alternatives.hpp"

namespace vorn::toml {

std::string expected_alternatives(std::span<const std::string_view> names) {
  std::string out;
  const auto quoted = [&out](std::string_view name) {
    out.push_back('`');
    out.append(name);
    out.push_back('`');
  };
  switch (names.size()) {
    case 0: break;
    case 1: quoted(names[0]); break;
    case 2:
      quoted(names[0]);
      out += " or ";
      quoted(names[1]);
      break;
    default:
      out += "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        quoted(names[i]);
      }
  }
  return out;
}

}  // namespace vorn::toml
