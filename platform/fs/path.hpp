#pragma once
// Path text rules, applied to the bytes of a path without asking the file
// system: components, parents, joins and order.
//
// Components follow one rule throughout: a leading "/" is the root, a "."
// that starts the path is the current directory, every other "." and every
// empty piece between separators (repeated or trailing "/") is no component,
// ".." is the parent, and anything else is a name. Where a caller needs a
// different reading of "." it says so by name (see `ParentRule`).

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fs {

struct PathComponent {
  // Declared in the order components sort: the root first, then ".", then
  // "..", then names by their bytes.
  enum class Kind { root, current, parent, name };
  Kind kind;
  std::string_view text;

  friend std::strong_ordering operator<=>(const PathComponent&, const PathComponent&) = default;
  friend bool operator==(const PathComponent&, const PathComponent&) = default;
};

std::vector<PathComponent> path_components(std::string_view path);

// The names of a relative path in order ("." components dropped), or nothing
// when the path has a root or a ".." component: the path cannot leave the
// directory it is taken relative to.
std::optional<std::vector<std::string_view>> normal_components(std::string_view path);

// How `parent_path` reads a trailing "." piece.
enum class ParentRule {
  // "." is no component: "a/b/." is "a/b", whose parent is "a"; "./c" gives ".".
  dot_is_no_component,
  // Only separators are dropped: "." is a last piece like any name, so the
  // parent of "a/b/." is "a/b".
  dot_is_a_name,
};

// The path with its last component removed, trailing separators dropped from
// both ("a/b/c" gives "a/b", "c" gives "", "/c" gives "/"), or nothing when
// there is no last component to remove: the empty path and the root "/".
std::optional<std::string_view> parent_path(std::string_view path, ParentRule rule);

// The last component when it is a name ("a/b" and "a/b/." give "b"), or
// nothing for the empty path, the root, "." alone and a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path);

// "{directory}/{name}", or without the "/" when the directory is empty or
// already ends with one.
std::string join_path(std::string_view directory, std::string_view name);

// Orders paths component by component ("a/b" before "a.txt"); paths with the
// same components ("a//b", "a/./b", "a/b/") are equal.
bool path_less(std::string_view left, std::string_view right);

// The components of `path` after those of `prefix`, when `prefix`'s
// components begin `path`'s ("ws/./a/b" under "ws/" gives {"a", "b"}).
std::optional<std::vector<std::string_view>> strip_path_prefix(std::string_view path, std::string_view prefix);

}  // namespace vorn::fs
