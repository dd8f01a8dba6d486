#pragma once
// The two roads from files to a configuration.
//
// load_config_file reads exactly the file named: no search, layering,
// drop-ins, checks, default backend or process-wide settings.
//
// resolve_config finds the base file, layers a project file over it (a
// project file, and the local "./vorn.toml" found only by the search, lose
// their machine-level keys), checks backend and provider names and backend
// destinations, loads the drop-in directories of the per-user directory and
// then of the project (the environment's default backend staged in between
// when nothing routes), attaches probe records, and on success installs the
// process-wide settings. With no file at all the result is the default
// configuration.
//
// Warnings of the reads go to the caller's sink, which keeps them when the
// call fails.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "vorn-core/src/config/config.hpp"
#include "vorn-core/src/error.hpp"
#include "vorn-core/src/load/warning.hpp"

namespace vorn::core::load {

// The Ollama entry built from OLLAMA_HOST (or the local loopback endpoint):
// name "ollama", model "llama3.1:8b", the four tiers, no kind.
config::BackendConfig default_backend_from_env();

// The configuration of a machine without configuration files.
config::Config default_config();

std::expected<config::Config, VornError> load_config_file(const std::string& path, WarningSink& sink);

// The whole resolution without installing the process-wide settings.
std::expected<config::Config, VornError> assemble_config(WarningSink& sink);

std::expected<config::Config, VornError> resolve_config(WarningSink& sink);

}  // namespace vorn::core::load
