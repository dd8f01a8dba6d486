/*
 * Splits path text into components by the one rule the header states and builds every other
 * operation on that list, without asking the file system. Every string_view these functions return
 * points into the caller's path text, which must outlive it.
 */
#include "platform/fs/path.hpp"

#include <algorithm>

namespace vorn::fs {
namespace {

// Drops trailing separators, keeping a lone root.
std::string_view trim_separators(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// Drops trailing separators and trailing "." components, keeping a lone root.
std::string_view trim_separators_and_dots(std::string_view path) {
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

// "./a/./b//.." gives current, "a", "b", parent: the second "." and the empty piece add nothing.
// The empty path gives no components.
std::vector<PathComponent> path_components(std::string_view path) {
  using Kind = PathComponent::Kind;
  std::vector<PathComponent> parts;
  std::size_t pos = 0;
  if (path.starts_with('/')) {
    parts.push_back({Kind::root, path.substr(0, 1)});
    pos = 1;
  }
  // After a root, "." is never the first piece, so "/." is the root alone.
  bool first = parts.empty();
  // `<=` lets the piece after the last "/" be read even when empty; find gives npos there, clamped
  // to the size.
  while (pos <= path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view piece = path.substr(pos, end - pos);
    if (piece == ".") {
      if (first) parts.push_back({Kind::current, piece});
    } else if (piece == "..") {
      parts.push_back({Kind::parent, piece});
    } else if (!piece.empty()) {
      parts.push_back({Kind::name, piece});
    }
    first = false;
    pos = end + 1;
  }
  return parts;
}

std::optional<std::vector<std::string_view>> normal_components(std::string_view path) {
  std::vector<std::string_view> names;
  for (const PathComponent& part : path_components(path)) {
    if (part.kind == PathComponent::Kind::root || part.kind == PathComponent::Kind::parent) return std::nullopt;
    if (part.kind == PathComponent::Kind::name) names.push_back(part.text);
  }
  return names;
}

std::optional<std::string_view> parent_path(std::string_view path, ParentRule rule) {
  const auto trim = rule == ParentRule::dot_is_no_component ? trim_separators_and_dots : trim_separators;
  path = trim(path);
  if (path.empty() || path == "/") return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view();
  if (slash == 0) return path.substr(0, 1);
  // Trimmed again so that a doubled separator goes too: "a//b" gives "a", not "a/".
  return trim(path.substr(0, slash));
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string joined;
  joined.reserve(directory.size() + 1 + name.size());
  joined.append(directory);
  if (!directory.empty() && directory.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

bool path_less(std::string_view left, std::string_view right) {
  const auto l = path_components(left);
  const auto r = path_components(right);
  // Components compare by kind before text, so "/a" sorts before "a".
  return std::lexicographical_compare(l.begin(), l.end(), r.begin(), r.end());
}

std::optional<std::string_view> file_name(std::string_view path) {
  const std::vector<PathComponent> components = path_components(path);
  if (components.empty() || components.back().kind != PathComponent::Kind::name) return std::nullopt;
  return components.back().text;
}

std::optional<std::vector<std::string_view>> strip_path_prefix(std::string_view path, std::string_view prefix) {
  const auto whole = path_components(path);
  const auto head = path_components(prefix);
  // Kinds count as well as text, so "x" is not under "." while "./x" is, and an empty prefix
  // matches every path.
  if (head.size() > whole.size() || !std::equal(head.begin(), head.end(), whole.begin())) return std::nullopt;
  std::vector<std::string_view> rest;
  rest.reserve(whole.size() - head.size());
  // Only the text is kept, so a ".." after the prefix comes through as is: "a/../b" under "a"
  // gives {"..", "b"}.
  for (std::size_t i = head.size(); i < whole.size(); ++i) rest.push_back(whole[i].text);
  return rest;
}

}  // namespace vorn::fs
