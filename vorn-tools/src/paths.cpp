/*
 * Builds a temporary sibling's name by cutting the name at its last dot, unless that dot leads:
 * "a.txt" gives "a.vorn-tmp".
 */
#include "vorn-tools/src/paths.hpp"

namespace vorn::tools {

std::string temporary_sibling_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  std::string temporary(stem);
  temporary.append(".vorn-tmp");
  return temporary;
}

}  // namespace vorn::tools
