#include "vorn-tools/src/confine.hpp"

#include <sys/stat.h>

#include <span>

#include <fmt/format.h>

#include "platform/fs/beneath.hpp"
#include "platform/fs/read.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/fs/publish.hpp"
#include "platform/fs/write.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-tools/src/paths.hpp"

namespace vorn::tools {
namespace {

std::unexpected<ToolError> escapes(std::string_view path) {
  return tool_error(
      fmt::format("refusing to write '{}': path escapes the workspace (absolute or `..` component)", path));
}

// A path whose text ends in a separator or a "." component names a directory.
bool names_a_directory(std::string_view path) { return path.ends_with('/') || path.ends_with("/."); }

}  // namespace

ToolResult<void> ensure_inside_workspace(std::string_view path) {
  const auto names = normal_components(path);
  if (!names || names->empty()) return escapes(path);
  return {};
}

ToolResult<void> write_file_atomically(const std::string& root, std::string_view path, std::string_view contents) {
  const auto names = normal_components(path);
  if (!names || names->empty()) return escapes(path);
  if (names_a_directory(path)) return os_failure(ENOTDIR);
  // A path with a NUL byte would name another file to the system.
  if (path.find('\0') != std::string_view::npos) return os_failure(EINVAL);

  // The empty root names the current directory. The root is the caller's
  // own directory and is taken as named, links included; below it nothing is
  // named by a path again: every step starts from a descriptor.
  const std::string base = root.empty() ? std::string(".") : root;
  if (auto made = fs::create_directories(base); !made) return os_failure(made.error().code);
  auto root_fd = fs::open_directory(base);
  if (!root_fd) return os_failure(root_fd.error().code);
  auto parent = fs::open_directory_beneath(root_fd->get(), std::span(*names).first(names->size() - 1));
  if (!parent) {
    if (parent.error().kind == fs::BeneathError::Kind::leaves_root) return escapes(path);
    return os_failure(parent.error().os.code);
  }

  // The temporary sibling's fixed name may hold the leftover of an earlier
  // failed write, or something planted: it is removed, never written through.
  const std::string target(names->back());
  fs::PosixEnv directory(std::move(*parent));
  const fs::PublishOptions options{
      .temporary = {.name = temporary_sibling_name(target), .replace_leftover = true},
      .replace = true,
      .sync_file = false,
      .sync_directory = false,
  };
  if (auto published = fs::publish_file(directory, target, contents, options); !published) {
    return os_failure(published.error().error.code);
  }
  return {};
}

ToolResult<std::string> read_text_file_capped(const std::string& path) {
  auto bytes = fs::read_regular_file(path, {.cap = kReadCap});
  if (!bytes) {
    const fs::ReadError& error = bytes.error();
    switch (error.kind) {
      case fs::ReadError::Kind::os:
        return os_failure(error.code);
      case fs::ReadError::Kind::not_regular:
        // A directory fails as reading one would; devices, FIFOs and sockets
        // are never read, since they need not end.
        if (error.file_type == S_IFDIR) return os_failure(EISDIR);
        return tool_error("file is not a regular file");
      case fs::ReadError::Kind::too_large:
        return tool_error(fmt::format("file too large: {} bytes (max {})", error.size, kReadCap));
    }
  }
  if (auto valid = text::validate_utf8(*bytes); !valid) {
    return tool_error(fmt::format("file is not valid UTF-8: {}", valid.error().display()));
  }
  return std::move(*bytes);
}

ToolResult<std::vector<std::string>> apply_whole_files(
    const std::string& workspace, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> written;
  written.reserve(files.size());
  for (const auto& [path, contents] : files) {
    if (auto inside = ensure_inside_workspace(path); !inside) return std::unexpected(std::move(inside.error()));
    if (auto done = write_file_atomically(workspace, path, contents); !done) {
      return std::unexpected(std::move(done.error()));
    }
    written.push_back(path);
  }
  return written;
}

}  // namespace vorn::tools
