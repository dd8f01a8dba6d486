#pragma once
// Drop-in directories: one TOML file per record, named by the file stem, in
// the directories "backends", "bundles", "loadouts", "crews" and "dgx" of the
// per-user configuration directory and of a project's ".vorn" directory.
//
// A drop-in file is an entry whose name ends in ".toml" after a non-empty
// stem ("a.b.toml" has the stem "a.b"; ".toml" and "a.TOML" are none). Files
// are taken in byte order of their names. A directory that cannot be listed,
// an entry that is not a regular file (a FIFO named "x.toml" is never
// opened for a blocking read), a file above the input cap, a stem or a text
// that is not UTF-8 are passed over silently; a malformed record is skipped with a WARN event, and a
// later file replaces what an earlier one or the configuration put under the
// same name.

#include <optional>
#include <string>

#include "vorn-core/src/config/config.hpp"
#include "vorn-core/src/load/backend_staging.hpp"

namespace vorn::core::load {

void load_bundle_dropins(config::Config& config, const std::string& dir);
void load_loadout_dropins(config::Config& config, const std::string& dir);
void load_crew_dropins(config::Config& config, const std::string& dir);
// Nodes take the stem as their name, replace the first node of that name in
// place or are appended; `[dgx]` is created when absent.
void load_dgx_node_dropins(config::Config& config, const std::string& dir);
// A refusal text ends the resolution (the remaining files stay unread).
std::optional<std::string> load_backend_dropins(BackendLoadState& state, const std::string& dir);

}  // namespace vorn::core::load
