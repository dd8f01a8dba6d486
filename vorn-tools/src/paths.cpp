#include "vorn-tools/src/paths.hpp"

#include <algorithm>

namespace vorn::tools {

std::string temporary_sibling_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  std::string temporary(stem);
  temporary.append(".vorn-tmp");
  return temporary;
}

void stable_sort_paths(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::string& a, const std::string& b) { return fs::path_less(a, b); });
}

}  // namespace vorn::tools
