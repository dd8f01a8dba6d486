/*
 * Table-driven tests for the path helpers: splitting into components, finding a parent under two
 * rules for ".", joining, stripping a prefix by components, and ordering by components. Each
 * failure message includes the path under test.
 */
#include "platform/fs/path.hpp"

#include <gtest/gtest.h>

namespace vorn::fs {
namespace {

using Names = std::vector<std::string_view>;

TEST(PathComponents, KeepOnlyALeadingDot) {
  using Kind = PathComponent::Kind;
  const struct {
    std::string_view path;
    std::vector<PathComponent> parts;
  } cases[] = {
      {"", {}},
      {"/", {{Kind::root, "/"}}},
      {"//a//", {{Kind::root, "/"}, {Kind::name, "a"}}},
      {"./a/./b/.", {{Kind::current, "."}, {Kind::name, "a"}, {Kind::name, "b"}}},
      {"a/../.../..", {{Kind::name, "a"}, {Kind::parent, ".."}, {Kind::name, "..."}, {Kind::parent, ".."}}},
      {"/./x", {{Kind::root, "/"}, {Kind::name, "x"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(path_components(c.path), c.parts) << c.path;
}

// The two rules differ only where a "." is involved. "a/b/." gives "a" when "." is skipped, but
// "a/b" when "." is the last name. "a/./b" gives "a" or "a/.". "", "/" and "//" have no parent,
// while "c" and "." have the empty parent.
TEST(ParentPath, EachRuleReadsATrailingDotItsOwnWay) {
  const struct {
    std::string_view path;
    std::optional<std::string_view> dot_is_no_component;
    std::optional<std::string_view> dot_is_a_name;
  } cases[] = {
      {"a/b/c", "a/b", "a/b"},
      {"a//b//", "a", "a"},
      {"c", "", ""},
      {"/c", "/", "/"},
      {"./c", ".", "."},
      {"a/b/.", "a", "a/b"},
      {"a/./b", "a", "a/."},
      {".", "", ""},
      {"", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"//", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_path(c.path, ParentRule::dot_is_no_component), c.dot_is_no_component) << c.path;
    EXPECT_EQ(parent_path(c.path, ParentRule::dot_is_a_name), c.dot_is_a_name) << c.path;
  }
}

TEST(JoinPath, AddsOneSeparatorWhereNoneIs) {
  // A separator is added only when the left side is non-empty and does not already end in "/"; "/"
  // + "b" gives "/b", not "//b".
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a/", "b"), "a/b");
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_EQ(join_path("/", "b"), "/b");
}

// "wsx/a" shares text with "ws" but not a component. "/ws" is rooted and "ws/a" is not, so there
// is no match. A leading "." on either side counts, which is why "a" is not under "./a". An empty
// prefix matches anything, and an equal path leaves no names.
TEST(StripPathPrefix, ComparesComponentsNotText) {
  const struct {
    std::string_view path;
    std::string_view prefix;
    std::optional<Names> rest;
  } cases[] = {
      {"ws/a/b.rs", "ws", Names{"a", "b.rs"}},
      {"ws//./a", "ws/", Names{"a"}},
      {"./a", ".", Names{"a"}},
      {"a", "", Names{"a"}},
      {"ws", "ws", Names{}},
      {"wsx/a", "ws", std::nullopt},
      {"ws/a", "/ws", std::nullopt},
      {"a", "./a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_path_prefix(c.path, c.prefix), c.rest) << c.path << " under " << c.prefix;
}

TEST(PathLess, OrdersComponentByComponent) {
  // Strictly increasing; the root sorts first, then ".", then "..".
  const std::string_view ordered[] = {"", "/", "/a", ".", "./z", "..", "A/b", "a", "a/b", "a/b/c", "a.txt", "\xC3\xA9"};
  // Every ordered pair is checked both ways, so this also tests that no entry is less than itself.
  // "a/b/c" precedes "a.txt" because component "a" precedes "a.txt". "A/b" precedes "a" by byte
  // value. The high-byte entry sorts last, so bytes must be compared as unsigned.
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      EXPECT_EQ(path_less(ordered[i], ordered[j]), i < j) << ordered[i] << " vs " << ordered[j];
    }
  }
  // Spellings with the same components compare equal: neither one is less than the other.
  for (const auto& [a, b] : {std::pair{"a//b", "a/b"}, {"a/./b", "a/b"}, {"a/b/", "a/b"}}) {
    EXPECT_FALSE(path_less(a, b)) << a;
    EXPECT_FALSE(path_less(b, a)) << a;
  }
}

}  // namespace
}  // namespace vorn::fs
