#pragma once
// Reading a configuration file through the migration of its old labels.
//
// The text is translated in memory whenever it still uses `[tenacity]`; the
// file itself is rewritten only when the caller permits it (a file of the
// per-user configuration directory) and the configuration lock is held, and
// only if the file did not change between the read and a second read under
// the lock. What happened goes to the sink as one line:
// - "vorn: migrated config {path}: {changes}; loaded translated original text"
//   (level 1) after a rewrite;
// - a level-2 warning otherwise: the file is unchanged because no write was
//   permitted or no lock could be had, the re-read failed, the file changed
//   meanwhile, or the replacement did not complete; or the old labels are in
//   a form too large to migrate, and the original text is loaded without
//   them.
// The first lock failure of the process is added to the line ("cannot lock
// config {path} for migration: {error}"); later ones are not repeated.

#include <expected>
#include <string>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/load/warning.hpp"

namespace vorn::core::load {

// The whole file as UTF-8 text. A directory fails as EISDIR; anything else
// that is not a regular file is refused rather than read, and so is a file
// above the input cap ("{path} is larger than {cap} bytes").
std::expected<std::string, IoError> read_text_file(const std::string& path);

// The text to parse: the file's, or its translation.
std::expected<std::string, IoError> read_config_with_migration(const std::string& path, bool may_write,
                                                               WarningSink& sink);

}  // namespace vorn::core::load
