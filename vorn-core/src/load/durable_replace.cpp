#include "vorn-core/src/load/durable_replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "platform/fs/file_ops.hpp"
#include "platform/fs/path.hpp"
#include "platform/fs/write.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-core/src/load/unique_token.hpp"

namespace vorn::core::load {
namespace {

ErrorChain no_file_name(const std::string& path) { return ErrorChain::message(fmt::format("{} has no file name", path)); }

std::string parent_of(std::string_view path) {
  return std::string(fs::parent_path(path, fs::ParentRule::dot_is_no_component).value_or(""));
}

// Fills the temporary file and closes it; on failure the caller removes it.
std::expected<void, fs::OsError> fill(fs::UniqueFd fd, const std::string& target, std::string_view contents) {
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0) {
    while (::fchmod(fd.get(), status.st_mode & 07777) != 0) {
      if (errno != EINTR) return std::unexpected(fs::last_os_error());
    }
  }
  if (auto written = fs::write_all(fd.get(), contents); !written) return written;
  if (auto synced = fs::sync_fd(fd.get()); !synced) return synced;
  return fs::close_fd(std::move(fd));
}

}  // namespace

std::string DurableReplaceError::display() const {
  if (committed_) {
    return fmt::format("replaced {}, but could not durably sync its parent directory: {}", path_, source_.display());
  }
  return fmt::format("could not replace {}: {}", path_, source_.display());
}

std::string DurableReplaceError::debug() const {
  return fmt::format("DurableReplaceError {{ path: {}, committed: {}, source: Os {{ code: {} }} }}",
                     text::debug_quoted(path_), committed_, source_.code);
}

std::expected<void, ErrorChain> durable_replace(const std::string& target, std::string_view contents) {
  const auto name = fs::file_name(target);
  if (!name) return std::unexpected(no_file_name(target));
  const std::string temporary =
      fs::join_path(parent_of(target), fmt::format(".{}.{}.tmp", text::decode_lossy(*name), unique_token()));

  auto fd = fs::create_new_file_at(AT_FDCWD, temporary.c_str(), 0666);
  if (!fd) {
    (void)::unlink(temporary.c_str());
    return std::unexpected(ErrorChain::os(fd.error()));
  }
  if (auto filled = fill(std::move(*fd), target, contents); !filled) {
    (void)::unlink(temporary.c_str());
    return std::unexpected(ErrorChain::os(filled.error()));
  }
  const auto fail = [&](bool committed, fs::OsError error) {
    (void)::unlink(temporary.c_str());
    return std::unexpected(ErrorChain::os(error).wrap(std::make_unique<DurableReplaceError>(target, committed, error)));
  };
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(false, fs::last_os_error());
  if (auto synced = fs::sync_parent_directory(target); !synced) return fail(true, synced.error());
  return {};
}

std::expected<std::string, ErrorChain> canonical_config_path(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    auto resolved = fs::real_path(path);
    if (!resolved) return std::unexpected(ErrorChain::os(resolved.error()));
    return std::move(*resolved);
  }
  if (errno != ENOENT) return std::unexpected(ErrorChain::os(fs::last_os_error()));
  const std::string parent = parent_of(path);
  std::string directory;
  if (!parent.empty()) {
    if (auto created = fs::create_directories(parent, 0777); !created) return std::unexpected(ErrorChain::os(created.error()));
    auto resolved = fs::real_path(parent);
    if (!resolved) return std::unexpected(ErrorChain::os(resolved.error()));
    directory = std::move(*resolved);
  } else {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return std::unexpected(ErrorChain::os(fs::last_os_error()));
    directory = cwd.get();
  }
  const auto name = fs::file_name(path);
  if (!name) return std::unexpected(no_file_name(path));
  return fs::join_path(directory, *name);
}

}  // namespace vorn::core::load
