/*
 * Recursively copies one directory tree into another. copy_dir_recursive checks the source first,
 * then walks it with links followed. For each walked path, CopyVisitor maps its position under
 * `from` to the same relative path under `to`, creating directories and copying regular files
 * through copy_file. The first problem is stored in the visitor and stops the walk; it is reported
 * ahead of any error from the walk itself. All errors reach the caller as message strings built by
 * system_message and path_message.
 */
#include "vorn-eval/src/copy_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/fd.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/fs/walk.hpp"
#include "platform/text/os_error.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::eval {
namespace {

// A system error in the copy's words: the system's text for the errors a
// caller can act on, one fixed text for the rest.
std::string system_message(int code) {
  // Any code not listed, such as ENOSPC, is reported with the fixed text, so its exact cause is
  // not carried in the message.
  switch (code) {
    case ENOENT:
    case EACCES:
    case EPERM:
    case EEXIST:
    case EINTR:
      return text::os_error_text(code);
    default:
      return "Io error. Look inside err_kind for more details.";
  }
}

// "Path \"{path}\"{suffix}", or `without_path` when the path is not UTF-8.
std::string path_message(std::string_view path, std::string_view suffix, std::string_view without_path) {
  // A path that is not UTF-8 is left out, so the message itself stays valid UTF-8.
  if (!text::is_valid_utf8(path)) return std::string(without_path);
  return fmt::format("Path \"{}\"{}", path, suffix);
}

// Whether the path names a last component (not "/", "." or a path ending in "..").
bool has_last_component(std::string_view path) {
  // Examples: "/" has no parts, so false. "." keeps its leading "." as last, so false. "a/." skips
  // the later ".", leaving "a", so true. "a/.." ends in "..", so false. "./." keeps only the first
  // ".", so false.
  std::string_view last;
  std::size_t start = 0;
  bool any = false;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && (part != "." || (!any && start == 0))) {
      last = part;
      any = true;
    }
    start = slash + 1;
  }
  return any && last != "." && last != "..";
}

// A new file at `path`, in place of a file that carried the name: it is
// removed rather than written through, so a link there is never followed.
std::expected<std::unique_ptr<fs::WritableFile>, fs::OsError> create_in_place_of(fs::Env& env, const std::string& path) {
  auto file = env.create_new_file(path, 0600);
  // Only EEXIST leads to removal and a second try; success and every other error are returned as
  // they are.
  if (file || file.error().code != EEXIST) return file;
  if (auto removed = env.remove_file(path); !removed) return std::unexpected(removed.error());
  return env.create_new_file(path, 0600);
}

// Copies the regular file `source` to `target`, with its permission bits.
std::expected<void, std::string> copy_file(const std::string& source, const std::string& target) {
  // O_CLOEXEC keeps this descriptor from being inherited by any process spawned while it is open.
  fs::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(system_message(errno));
  struct stat status {};
  // fstat on the open descriptor reads the mode of the very file being copied.
  if (::fstat(in.get(), &status) != 0) return std::unexpected(system_message(errno));
  auto out = create_in_place_of(fs::posix_env(), target);
  if (!out) return std::unexpected(system_message(out.error().code));
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    // An interrupted read is retried; any other negative result ends the copy.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(system_message(errno));
    if (got == 0) break;
    if (auto wrote = (*out)->append(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !wrote) {
      return std::unexpected(system_message(wrote.error().code));
    }
  }
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits. The
  // target was created with 0600 and receives the source's bits only here, after the contents are
  // written.
  if (auto set = (*out)->set_permissions(status.st_mode & 07777); !set) return std::unexpected(system_message(set.error().code));
  // Errors from closing are returned rather than lost.
  if (auto closed = (*out)->close(); !closed) return std::unexpected(system_message(closed.error().code));
  return {};
}

class CopyVisitor : public fs::WalkVisitor {
 public:
  // Holds references only, so `from` and `to` must outlive the visitor; copy_dir_recursive passes
  // its own arguments.
  CopyVisitor(const std::string& from, const std::string& to) : from_(from), to_(to) {}

  const std::optional<std::string>& failure() const { return failure_; }

  fs::Flow on_directory(const fs::WalkEntry& entry) override {
    auto target = target_of(entry.path);
    if (!target) return stop(std::move(target.error()));
    fs::Env& env = fs::posix_env();
    // An existing target is kept as it is. This includes `to` itself, which the root entry maps
    // to, so copying into an existing directory proceeds. The last component is not followed if it
    // is a link.
    if (env.status(*target, fs::LastLink::refuse)) return fs::Flow::proceed;
    // 0777 is further narrowed by the process umask.
    if (auto made = env.create_directories(*target, 0777); !made) return stop(system_message(made.error().code));
    return fs::Flow::proceed;
  }

  fs::Flow on_file(const fs::WalkEntry& entry) override {
    auto target = target_of(entry.path);
    if (!target) return stop(std::move(target.error()));
    if (entry.kind == fs::FileKind::unknown) {
      return stop(path_message(entry.path, " does not exist or you don't have access!",
                               "Path does not exist or you don't have access!"));
    }
    if (entry.kind != fs::FileKind::regular) {
      return stop(path_message(entry.path, " is not a file!", "Path is not a file!"));
    }
    auto copied = copy_file(std::string(entry.path), *target);
    if (!copied) return stop(std::move(copied.error()));
    return fs::Flow::proceed;
  }

 private:
  std::expected<std::string, std::string> target_of(std::string_view path) const {
    if (!text::is_valid_utf8(path)) return std::unexpected(std::string("Invalid path"));
    // Example: with from "/b" and path "/b/src/x.rs", the relative part "/src/x.rs" loses its
    // slash and is joined to `to` as "src/x.rs". The std::min keeps a path shorter than `from`
    // from throwing; it yields an empty relative part.
    std::string_view relative = path.substr(std::min(from_.size(), path.size()));
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return fs::join_path(to_, relative);
  }

  fs::Flow stop(std::string message) {
    failure_ = std::move(message);
    return fs::Flow::stop;
  }

  const std::string& from_;
  const std::string& to_;
  std::optional<std::string> failure_;
};

}  // namespace

std::expected<void, std::string> copy_dir_recursive(const std::string& from, const std::string& to) {
  struct stat status {};
  // stat follows links, so `from` may be a link to a directory.
  if (::stat(from.c_str(), &status) != 0) {
    return std::unexpected(path_message(from, " does not exist or you don't have access!",
                                        "Path does not exist Or you don't have access!"));
  }
  if (!S_ISDIR(status.st_mode)) {
    return std::unexpected(path_message(from, " is not a directory!", "Path is not a directory!"));
  }
  // Rejects "/", "." and paths ending in "..", whose contents have no clear relative place.
  if (!has_last_component(from)) return std::unexpected(std::string("Invalid folder from"));
  if (!text::is_valid_utf8(from)) return std::unexpected(std::string("Invalid path"));

  CopyVisitor visitor(from, to);
  auto walked = fs::walk(from, fs::WalkOptions{.sort_by_name = false, .follow_links = true}, visitor);
  // The visitor's message is checked first, because a stop it requested may also surface as a walk
  // result.
  if (visitor.failure()) return std::unexpected(*visitor.failure());
  if (!walked) return std::unexpected(system_message(walked.error().error.code));
  return {};
}

}  // namespace vorn::eval
