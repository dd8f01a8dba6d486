/*
 * Implements walk with one Walker per call. run opens the root, walk_directory reads and sorts a
 * directory's whole listing before visiting any entry, and visit reports each entry to the visitor
 * and recurses into directories through walk_directory. The Walker shares three pieces of state
 * across these calls: path_, which grows and is cut back around each entry; ancestors_, the device
 * and inode of each directory being walked, used to end cycles; and error_, the error that ends
 * the walk. Descriptors are held only above kHeldDescriptorDepth; deeper directories are closed
 * after listing, and their entries are reached by full path.
 */
#include "platform/fs/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/fs/directory_entries.hpp"
#include "platform/fs/fd.hpp"

namespace vorn::fs {
namespace {

// Below this depth a directory's descriptor stays open while its entries are
// visited, so lookups and opens resolve one name instead of the whole path.
constexpr int kHeldDescriptorDepth = 48;

struct DirectoryCloser {
  void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

using Listed = DirectoryEntry;

// The same device and inode mean the same directory, however many paths reach it.
struct DirectoryId {
  dev_t device;
  ino_t inode;
  bool operator==(const DirectoryId&) const = default;
};

class Walker {
 public:
  Walker(const WalkOptions& options, WalkVisitor& visitor) : options_(options), visitor_(visitor) {}

  std::expected<void, WalkError> run(const std::string& root) {
    path_ = root;
    // A C string is cut short at a NUL byte, so a root holding one is refused without being
    // opened.
    UniqueFd fd(holds_nul(root) ? -1 : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
      // When the visitor passes over an unlistable root, the walk succeeds without visiting
      // anything.
      if (unlistable(holds_nul(root) ? kNulInPath : last_os_error())) return std::unexpected(std::move(*error_));
      return {};
    }
    walk_directory(std::move(fd), 0);
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  enum class Outcome { go_on, stop };

  // Reports a directory that cannot be listed; true when the walk must end.
  bool unlistable(OsError error) {
    if (visitor_.pass_over_unlistable(path_, error)) return false;
    error_ = WalkError{path_, error};
    return true;
  }

  // Walks the directory at path_, opened as `fd`.
  Outcome walk_directory(UniqueFd fd, int depth) {
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) return unlistable(last_os_error()) ? Outcome::stop : Outcome::go_on;
    const DirectoryId id{status.st_dev, status.st_ino};
    // Reached again through a link while still inside it: a cycle.
    if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) return Outcome::go_on;

    // Until fdopendir succeeds, fd still owns the descriptor and closes it on failure.
    DirectoryHandle directory(::fdopendir(fd.get()));
    if (!directory) return unlistable(last_os_error()) ? Outcome::stop : Outcome::go_on;
    (void)fd.release();  // the directory stream owns it now

    std::vector<Listed> entries;
    // When the visitor passes over a partial read, the entries read so far are still walked.
    if (const OsError failure = read_directory_entries(directory.get(), entries); failure.code != 0) {
      if (!visitor_.pass_over_entry_error(path_, failure)) {
        error_ = WalkError{path_, failure, true};
        return Outcome::stop;
      }
    }
    if (options_.sort_by_name) {
      std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    }

    // At depth 48 and deeper, the stream is closed before any entry is visited, and entries are
    // reached by their full path from AT_FDCWD. This keeps at most 48 listing descriptors open,
    // however deep the tree goes.
    const bool hold = depth < kHeldDescriptorDepth;
    if (!hold) directory.reset();
    const int dir_fd = hold ? ::dirfd(directory.get()) : AT_FDCWD;

    // The directory is pushed only now, so it counts as an ancestor while its own entries are
    // visited.
    ancestors_.push_back(id);
    const std::size_t base = path_.size();
    Outcome outcome = Outcome::go_on;
    for (const Listed& listed : entries) {
      if (visitor_.skip_name(listed.name)) continue;
      // A slash is added unless path_ is empty or already ends in one; root "r/" and name "a" give
      // "r/a".
      if (base != 0 && path_[base - 1] != '/') path_.push_back('/');
      path_.append(listed.name);
      const char* at_name = hold ? listed.name.c_str() : path_.c_str();
      outcome = visit(listed, dir_fd, at_name, depth);
      path_.resize(base);
      if (outcome == Outcome::stop) break;
    }
    ancestors_.pop_back();
    return outcome;
  }

  FileKind kind_of(const Listed& listed, int dir_fd, const char* at_name) {
    // The listing's type spares a lookup for plain files; directories are
    // looked up anyway, as a lookup that fails passes the entry over.
    if (listed.type == DT_REG) return FileKind::regular;
    const bool is_link = listed.type == DT_LNK;
    // Unfollowed links, and listed types other than directory or unknown, are decided without a
    // lookup. A failed fstatat, as on a dangling link, gives unknown.
    if (is_link && !options_.follow_links) return FileKind::other;
    if (listed.type != DT_DIR && listed.type != DT_UNKNOWN && !is_link) return FileKind::other;
    struct stat status;
    const int flags = options_.follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(dir_fd, at_name, &status, flags) != 0) return FileKind::unknown;
    return file_kind_of_mode(status.st_mode);
  }

  Outcome visit(const Listed& listed, int dir_fd, const char* at_name, int depth) {
    // name and path point into listed and path_, so they are valid only for the duration of the
    // callback.
    const WalkEntry entry{listed.name, path_, kind_of(listed, dir_fd, at_name), dir_fd, at_name};
    if (entry.kind != FileKind::directory) {
      return visitor_.on_file(entry) == Flow::stop ? Outcome::stop : Outcome::go_on;
    }
    const Flow flow = visitor_.on_directory(entry);
    if (flow == Flow::stop) return Outcome::stop;
    if (flow == Flow::skip) return Outcome::go_on;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options_.follow_links ? 0 : O_NOFOLLOW);
    UniqueFd fd(::openat(dir_fd, at_name, flags));
    // path_ still names the subdirectory here, so the error reports that subdirectory's path.
    if (!fd) return unlistable(last_os_error()) ? Outcome::stop : Outcome::go_on;
    return walk_directory(std::move(fd), depth + 1);
  }

  const WalkOptions& options_;
  WalkVisitor& visitor_;
  std::string path_;
  std::vector<DirectoryId> ancestors_;
  std::optional<WalkError> error_;
};

}  // namespace

// A fresh Walker for each call means no path, ancestors or error carry over between walks.
std::expected<void, WalkError> walk(const std::string& root, const WalkOptions& options, WalkVisitor& visitor) {
  return Walker(options, visitor).run(root);
}

}  // namespace vorn::fs
