#include "vorn-tools/src/paths.hpp"

#include <algorithm>

namespace vorn::tools {
namespace {

// One component of a path, in the order paths sort: the root first, then
// ".", then "..", then names by their bytes.
struct Component {
  enum Kind { root, current, parent, name } kind;
  std::string_view text;

  friend bool operator<(const Component& a, const Component& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.text < b.text;
  }
};

// A leading "." is kept as a component; every other "." and every empty
// piece between separators is not.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> parts;
  std::size_t pos = 0;
  if (path.starts_with('/')) {
    parts.push_back({Component::root, "/"});
    pos = 1;
  }
  bool first = parts.empty();
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(pos, end - pos);
    if (piece == ".") {
      if (first) parts.push_back({Component::current, piece});
    } else if (piece == "..") {
      parts.push_back({Component::parent, piece});
    } else if (!piece.empty()) {
      parts.push_back({Component::name, piece});
    }
    first = false;
    pos = end + 1;
  }
  return parts;
}

// Removes trailing separators and trailing "." components (keeping a lone root).
std::string_view trim_trailing(std::string_view path) {
  while (true) {
    if (path.size() > 1 && path.ends_with('/')) {
      path.remove_suffix(1);
    } else if (path.size() > 1 && path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      return path;
    }
  }
}

}  // namespace

std::optional<std::vector<std::string_view>> normal_components(std::string_view path) {
  std::vector<std::string_view> names;
  for (const Component& part : components(path)) {
    if (part.kind == Component::root || part.kind == Component::parent) return std::nullopt;
    if (part.kind == Component::name) names.push_back(part.text);
  }
  return names;
}

std::optional<std::string_view> parent_path(std::string_view path) {
  path = trim_trailing(path);
  if (path.empty() || path == "/") return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view();
  if (slash == 0) return path.substr(0, 1);
  return trim_trailing(path.substr(0, slash));
}

std::string temporary_sibling_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  std::string temporary(stem);
  temporary.append(".vorn-tmp");
  return temporary;
}

void stable_sort_paths(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    const auto left = components(a);
    const auto right = components(b);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
  });
}

}  // namespace vorn::tools
