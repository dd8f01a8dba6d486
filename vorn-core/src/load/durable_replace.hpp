#pragma once
// Replacing a configuration file whole and durably: the new text goes to a
// hidden sibling ".{name}.{token}.tmp" with the target's permission bits,
// is flushed, renamed over the target, and the directory is flushed. Before
// the rename every failure leaves the target untouched and removes the
// temporary file; owner and group are not carried over.
//
// Failures are error chains: a system error alone, "{path} has no file
// name", or a DurableReplaceError over its system error.

#include <expected>
#include <string>
#include <string_view>

#include "platform/fs/env.hpp"
#include "platform/fs/error.hpp"
#include "platform/fs/posix_env.hpp"
#include "vorn-core/src/error_chain.hpp"

namespace vorn::core::load {

// The rename failed (`committed` false: the target is untouched), or it
// happened but the directory could not be flushed (`committed` true: the new
// text is in place, though not known to be durable).
class DurableReplaceError final : public ErrorLink {
 public:
  DurableReplaceError(std::string path, bool committed, fs::OsError source)
      : path_(std::move(path)), committed_(committed), source_(source) {}

  const std::string& path() const { return path_; }
  bool committed() const { return committed_; }
  const fs::OsError& source() const { return source_; }

  // "could not replace {path}: {error}", or "replaced {path}, but could not
  // durably sync its parent directory: {error}".
  std::string display() const override;
  std::string debug() const override;

 private:
  std::string path_;
  bool committed_;
  fs::OsError source_;
};

std::expected<void, ErrorChain> durable_replace(const std::string& target, std::string_view contents,
                                                fs::Env& env = fs::posix_env());

// The real path of a configuration file that may not exist yet: an existing
// path resolved with realpath; otherwise its directory is created if missing,
// resolved, and the final name appended (the current directory for a bare name).
std::expected<std::string, ErrorChain> canonical_config_path(const std::string& path, fs::Env& env = fs::posix_env());

}  // namespace vorn::core::load
