/*
 * Replaces configuration files durably and finds the real path a configuration file has or will
 * have. durable_replace hands the whole write to fs::publish_file under a hidden temporary name,
 * then keeps only two kinds of failure apart: a rename or a committed failure is wrapped in a
 * DurableReplaceError, and any earlier one is the system error alone. canonical_config_path
 * resolves an existing path directly; for a missing one it creates and resolves the parent
 * directory, then appends the final name.
 */
#include "vorn-core/src/load/durable_replace.hpp"

#include <memory>

#include <fmt/format.h>

#include "platform/fs/path.hpp"
#include "platform/fs/publish.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-core/src/load/unique_token.hpp"

namespace vorn::core::load {
namespace {

ErrorChain no_file_name(const std::string& path) { return ErrorChain::message(fmt::format("{} has no file name", path)); }

std::string parent_of(std::string_view path) {
  // A path with no parent gives an empty string, which canonical_config_path takes as the current
  // directory.
  return std::string(fs::parent_path(path, fs::ParentRule::dot_is_no_component).value_or(""));
}

}  // namespace

std::string DurableReplaceError::display() const {
  // The committed flag picks the wording, so a reader knows whether the new text is already in
  // place.
  if (committed_) {
    return fmt::format("replaced {}, but could not durably sync its parent directory: {}", path_, source_.display());
  }
  return fmt::format("could not replace {}: {}", path_, source_.display());
}

std::string DurableReplaceError::debug() const {
  return fmt::format("DurableReplaceError {{ path: {}, committed: {}, source: Os {{ code: {} }} }}",
                     text::debug_quoted(path_), committed_, source_.code);
}

std::expected<void, ErrorChain> durable_replace(const std::string& target, std::string_view contents, fs::Env& env) {
  const auto name = fs::file_name(target);
  if (!name) return std::unexpected(no_file_name(target));
  // For "/etc/x/config.toml" the temporary file is ".config.toml.{token}.tmp" in the same
  // directory, so the rename stays within one directory; decode_lossy lets a non-UTF-8 name still
  // be formatted.
  fs::PublishOptions options{
      .temporary = {.name = fmt::format(".{}.{}.tmp", text::decode_lossy(*name), unique_token())},
      .replace = true,
      .sync_file = true,
      .sync_directory = true,
  };
  // The new file takes the permission bits of the one it replaces.
  if (auto status = env.status(target)) options.permissions = status->permissions;

  auto published = fs::publish_file(env, target, contents, options);
  if (published) return {};
  const fs::PublishError& failure = published.error();
  auto chain = ErrorChain::os(failure.error);
  // Failures before the rename, such as writing or flushing the temporary file, come back as the
  // bare system error.
  if (failure.stage == fs::PublishError::Stage::rename || failure.committed()) {
    return std::unexpected(
        std::move(chain).wrap(std::make_unique<DurableReplaceError>(target, failure.committed(), failure.error)));
  }
  return std::unexpected(std::move(chain));
}

std::expected<std::string, ErrorChain> canonical_config_path(const std::string& path, fs::Env& env) {
  const auto found = env.status(path, fs::LastLink::refuse);
  if (found) {
    auto resolved = env.real_path(path);
    if (!resolved) return std::unexpected(ErrorChain::os(resolved.error()));
    return std::move(*resolved);
  }
  // Only a missing path goes on to directory creation; any other status failure, such as a denied
  // search, is returned as it is.
  if (found.error().code != ENOENT) return std::unexpected(ErrorChain::os(found.error()));
  const std::string parent = parent_of(path);
  if (!parent.empty()) {
    if (auto created = env.create_directories(parent, 0777); !created) return std::unexpected(ErrorChain::os(created.error()));
  }
  // A bare name such as "config.toml" with the current directory "/home/u" gives
  // "/home/u/config.toml".
  auto directory = env.real_path(parent.empty() ? std::string(".") : parent);
  if (!directory) return std::unexpected(ErrorChain::os(directory.error()));
  const auto name = fs::file_name(path);
  if (!name) return std::unexpected(no_file_name(path));
  return fs::join_path(*directory, *name);
}

}  // namespace vorn::core::load
