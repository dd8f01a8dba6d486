/*
 * Computes where configuration files are looked for from environment variables and stat results.
 * home_dir feeds config_dir and the project walk, which goes up from the current directory and
 * compares each directory with the home directory by path components. The base search tries its
 * candidates in a fixed order and returns the first regular file. is_implicit_local_file compares
 * paths the same way.
 */
#include "vorn-core/src/load/locations.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/fs/path.hpp"
#include "vorn-core/src/env.hpp"

namespace vorn::core::load {

namespace {

constexpr const char* kLocalFile = "./vorn.toml";

bool is_regular_file(const std::string& path) {
  struct stat status {};
  // stat follows links, so a link to a regular file counts; any stat failure counts as no file.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The canonical form, or the path as given when it cannot be resolved.
std::string canonical_or_given(const std::string& path) {
  // realpath allocates the result when given nullptr, and the deleter frees it.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

std::optional<std::string> current_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

}  // namespace

bool same_components(const std::string& left, const std::string& right) {
  return fs::path_components(left) == fs::path_components(right);
}

std::optional<std::string> home_dir() {
  auto home = env_text("HOME");
  if (!home) home = env_text("USERPROFILE");
  // USERPROFILE is tried only when HOME is unset or not UTF-8; a HOME set to "" still means no
  // home directory.
  if (!home || home->empty()) return std::nullopt;
  return home;
}

std::optional<std::string> config_dir() {
  // Read as raw bytes with getenv, unlike HOME, so a non-UTF-8 directory is kept.
  if (const char* dir = std::getenv("VORN_CONFIG_DIR"); dir != nullptr && *dir != '\0') return std::string(dir);
  if (auto home = home_dir()) return fs::join_path(*home, ".vorn");
  return std::nullopt;
}

std::optional<std::string> find_project_config() {
  const auto cwd = current_directory();
  if (!cwd) return std::nullopt;
  const auto home = home_dir();
  const std::optional<std::string> canonical_home = home ? std::optional(canonical_or_given(*home)) : std::nullopt;
  std::string directory = *cwd;
  while (true) {
    // The home check comes before the candidate, so the per-user file in the home directory is
    // never taken as a project file. Both sides are resolved, so a linked working directory still
    // matches.
    if (canonical_home && same_components(canonical_or_given(directory), *canonical_home)) return std::nullopt;
    std::string candidate = fs::join_path(fs::join_path(directory, ".vorn"), "config.toml");
    if (is_regular_file(candidate)) return candidate;
    const auto parent = fs::parent_path(directory, fs::ParentRule::dot_is_no_component);
    // The walk ends when no parent remains.
    if (!parent || parent->empty()) return std::nullopt;
    directory = std::string(*parent);
  }
}

std::optional<std::string> find_base_config() {
  std::vector<std::string> candidates;
  if (auto named = env_text("VORN_CONFIG")) candidates.push_back(std::move(*named));
  candidates.emplace_back(kLocalFile);
  if (auto dir = config_dir()) candidates.push_back(fs::join_path(*dir, "config.toml"));
  candidates.emplace_back("/etc/vorn/config.toml");
  for (std::string& candidate : candidates) {
    if (is_regular_file(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

bool is_implicit_local_file(const std::string& base) {
  // ".//vorn.toml" matches "./vorn.toml" by components.
  if (!same_components(base, kLocalFile)) return false;
  const auto named = env_text("VORN_CONFIG");
  // A $VORN_CONFIG naming the same file makes it explicit, so it is not implicit.
  return !(named && same_components(*named, kLocalFile));
}

}  // namespace vorn::core::load
