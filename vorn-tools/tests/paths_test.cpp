/*
 * Checks three path helpers. normal_components splits a relative path into names, dropping empty
 * and "." parts, and gives nothing for an absolute path or any ".." part. parent_path removes the
 * last component, and temporary_sibling_name makes a temporary name beside a file.
 */
#include "vorn-tools/src/paths.hpp"

#include <gtest/gtest.h>

namespace vorn::tools {
namespace {

TEST(NormalComponents, KeepsNamesAndRefusesRootsAndParents) {
  using Names = std::vector<std::string_view>;
  // A name made only of dots, such as "...", is an ordinary name. Only exactly ".." is refused.
  const struct {
    std::string_view path;
    std::optional<Names> names;
  } cases[] = {
      {"a/b/c.txt", Names{"a", "b", "c.txt"}},
      {"./a.txt", Names{"a.txt"}},
      {"a//b.txt", Names{"a", "b.txt"}},
      {"a/./b/", Names{"a", "b"}},
      {".", Names{}},
      {"", Names{}},
      {"...", Names{"..."}},
      {"../x", std::nullopt},
      {"a/../b.txt", std::nullopt},
      {"/etc/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normal_components(c.path), c.names) << c.path;
}

TEST(ParentPath, RemovesTheLastComponent) {
  // "" and "/" have no parent, a bare name has the empty parent, and a root-level name has "/".
  // Trailing slashes, doubled slashes and "." parts are skipped before the last name is removed.
  const struct {
    std::string_view path;
    std::optional<std::string_view> parent;
  } cases[] = {
      {"a/b/c.rs", "a/b"}, {"./c.rs", "."},  {"c.rs", ""},       {"/c.rs", "/"},          {"a/b/", "a"},
      {"a//b", "a"},       {"a/./b", "a"},   {".", ""},          {"", std::nullopt},      {"/", std::nullopt},
      {"ws/src/lib.rs", "ws/src"},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
}

TEST(TemporarySiblingName, ReplacesTheExtension) {
  // Only the last extension is replaced, so "archive.tar.gz" keeps ".tar". A name whose only dot
  // comes first, like ".env", is treated as having no extension and gets the suffix appended,
  // while a trailing dot is replaced.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"lib.rs", "lib.vorn-tmp"},
      {"Makefile", "Makefile.vorn-tmp"},
      {"archive.tar.gz", "archive.tar.vorn-tmp"},
      {".env", ".env.vorn-tmp"},
      {"a.", "a.vorn-tmp"},
  };
  for (const auto& [name, temporary] : cases) EXPECT_EQ(temporary_sibling_name(name), temporary) << name;
}

}  // namespace
}  // namespace vorn::tools
