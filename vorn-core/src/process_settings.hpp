#pragma once
// Settings that a successful Config.resolve() leaves for the rest of the
// process, for code that holds no configuration, and the host test that one
// of them feeds.
//
// `[initiative]` follows the last successful resolve. The `[lifecycle]`
// commands, `scratch.dir`, `scratch.build_dir` and the owned host suffixes are
// one-time settings: the first resolve that supplies one fixes it for good.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/config/config.hpp"

namespace vorn::core {

// Copies the settings out of a resolved configuration; cannot fail.
void install_process_settings(const config::Config& config);

// Stores the record unless an earlier holder of the setting's lock failed
// while holding it, in which case the old value stays.
void install_initiative_setting(config::InitiativeConfig record);

// Normalises the suffixes (White_Space trimmed, lower-cased, a leading "."
// added, blank ones dropped) and installs them unless a list was installed
// before. An all-blank list installs the empty list.
void install_owned_suffixes(const std::vector<std::string>& suffixes);

std::optional<config::InitiativeConfig> initiative_setting();
const config::PhaseCommands* lifecycle_commands_setting();
const std::string* scratch_dir_setting();
const std::string* scratch_build_dir_setting();
// The installed suffixes, or nothing while none are.
const std::vector<std::string>* owned_suffixes_setting();

// Whether `host` lies on a loopback, private, link-local or local-only
// network, is a single-label name, or ends with an owned suffix.
bool is_owned_host(std::string_view host);

// True with `force`; else the host test on the host of `url` as a URL parser
// serialises it; an empty URL, one that does not parse or has no host, false.
bool is_owned_endpoint(bool force, std::string_view url);

}  // namespace vorn::core
