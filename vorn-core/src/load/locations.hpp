#pragma once
// Where configuration files are looked for. Everything is computed afresh
// from the environment and the file system on every call.
//
// Base file: the first regular file (links followed) among $VORN_CONFIG,
// "./vorn.toml", "<config dir>/config.toml" and "/etc/vorn/config.toml".
// Project file: ".vorn/config.toml" in the current directory or the nearest
// parent holding one, the walk stopping at the home directory (whose
// ".vorn/config.toml" is the per-user file, never a project's).

#include <optional>
#include <string>

namespace vorn::core::load {

// $HOME, else $USERPROFILE (each only when valid UTF-8); an empty value means
// no home directory.
std::optional<std::string> home_dir();

// $VORN_CONFIG_DIR when set and not empty (taken as bytes), else ".vorn" in
// the home directory.
std::optional<std::string> config_dir();

std::optional<std::string> find_project_config();

// The first candidate of the search list that is a regular file. A candidate
// that cannot be examined is passed over.
std::optional<std::string> find_base_config();

// Whether the base file is the local "./vorn.toml" found by the search rather
// than named by $VORN_CONFIG; such a file is read like a project file.
bool is_implicit_local_file(const std::string& base);

// Whether two paths have the same components ("a//b" and "a/b" do).
bool same_components(const std::string& left, const std::string& right);

}  // namespace vorn::core::load
