#include "vorn-tools/src/confine.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/fs/read.hpp"
#include "platform/fs/walk.hpp"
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

  // The empty root names the current directory.
  const std::string base = root.empty() ? std::string(".") : root;
  if (auto made = fs::create_directories(base); !made) return os_failure(made.error().code);
  const auto real_root = fs::real_path(base);
  if (!real_root) return os_failure(real_root.error().code);

  // Each directory on the way is created (when missing) inside one already
  // known to lie in the workspace, then resolved: a link that leads out is
  // refused before anything is created or written beyond it.
  std::string directory = base;
  std::string real_directory = *real_root;
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    directory = fs::join_path(directory, (*names)[i]);
    if (auto made = fs::create_directories(directory); !made) return os_failure(made.error().code);
    auto resolved = fs::real_path(directory);
    if (!resolved) return os_failure(resolved.error().code);
    if (!fs::path_is_within(*resolved, *real_root)) return escapes(path);
    real_directory = std::move(*resolved);
  }

  auto parent = fs::open_directory(real_directory, /*follow_links=*/false);
  if (!parent) return os_failure(parent.error().code);
  const std::string target(names->back());
  const std::string temporary = temporary_sibling_name(target);
  if (auto replaced = fs::replace_file_at(parent->get(), temporary.c_str(), target.c_str(), contents); !replaced) {
    return os_failure(replaced.error().code);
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
    return tool_error(fmt::format("file is not valid UTF-8: {}", valid.error().message()));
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
