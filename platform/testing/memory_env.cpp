/*
 * Keeps an in-memory file system in a State that is shared by every MemoryEnv opened from one root
 * and by the writers and locks they hand out. The State holds a map from canonical path to Node,
 * where a directory is a node with no FileData, and a set of locked FileData addresses. Each Env
 * call takes the state's mutex, turns its path into a key through resolve, existing or
 * new_file_place, which walk it with step_through, and then reads or edits the map. Relative paths
 * start from the Env's directory_, which is "/" for a MemoryEnv built directly. FileData is held
 * by shared_ptr, so a writer or a lock keeps a file's contents alive across a rename or the
 * removal of its name.
 */
#include "platform/testing/memory_env.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "platform/fs/path.hpp"

namespace vorn::fs {

using Clock = std::chrono::system_clock;

// The contents of a regular file, shared with the open files and locks on it.
struct FileData {
  std::string bytes;
  // create_new_file and lock_file replace this with their mode masked to 07777.
  mode_t permissions = 0666;
  // Set at creation and on each append; status reports it.
  Clock::time_point modified = Clock::now();
};

// A directory has no file data.
struct Node {
  // Null for a directory. Shared with writers and locks, so the contents outlive a removed or
  // replaced name.
  std::shared_ptr<FileData> file;
  // Read only when file is null; create_directories sets it from its mode.
  mode_t directory_permissions = 0777;
  bool is_directory() const { return file == nullptr; }
};

struct MemoryEnv::State {
  std::mutex mutex;
  std::map<std::string, Node, std::less<>> nodes;  // by canonical path; "/" always present
  std::set<const FileData*> locked;                 // the files someone holds a lock on
};

namespace {

using State = MemoryEnv::State;
using Unexpected = std::unexpected<OsError>;
Unexpected failure(int code) { return Unexpected(OsError{code}); }

// A path taken apart: the canonical path of what it names, and whether its
// text says it must be a directory (a trailing "/" or "." component).
struct Resolved {
  std::string key;
  bool directory_syntax = false;
};

// The root is handled apart: "/" and "etc" give "/etc"; other directories go through join_path.
std::string child_key(std::string_view directory, std::string_view name) {
  return directory == "/" ? "/" + std::string(name) : join_path(directory, name);
}

// Cuts at the last slash: "/a/b" gives "/a", and both "/a" and "/" give "/", so ".." at the root
// stays at the root.
std::string parent_key(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == 0 ? std::string("/") : std::string(key.substr(0, slash));
}

// Steps through the components of `path` from `start` ("/" for an absolute
// path; links aside, as the system does): ".." steps back out, and `visit`
// sees the canonical path of each name with whether it is the last
// component; an error from it ends the walk. Gives the canonical path of the whole.
template <class Visit>
std::expected<std::string, OsError> step_through(std::string_view start, std::string_view path, Visit&& visit) {
  const auto parts = path_components(path);
  std::string current(start);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const PathComponent& part = parts[i];
    // A root component restarts from "/" whatever start was.
    if (part.kind == PathComponent::Kind::root) current = "/";
    if (part.kind == PathComponent::Kind::root || part.kind == PathComponent::Kind::current) continue;
    // ".." edits the key text without looking at the map, and visit is not called for it.
    if (part.kind == PathComponent::Kind::parent) {
      current = parent_key(current);
      continue;
    }
    current = child_key(current, part.text);
    // last is judged by component, so in "a/." the name a is not last and gets the checks made on
    // inner names.
    if (const OsError failed = visit(current, i + 1 == parts.size()); failed.code != 0) return Unexpected(failed);
  }
  return current;
}

// Resolves `path` from `start`: every component before the last must be an
// existing directory (ENOENT, ENOTDIR); the last need not exist.
std::expected<Resolved, OsError> resolve(const State& state, std::string_view start, std::string_view path) {
  if (path.empty()) return failure(ENOENT);
  if (holds_nul(path)) return Unexpected(kNulInPath);
  // Only inner names are checked here; whether the last may be missing or a file is left to the
  // callers.
  auto key = step_through(start, path, [&](const std::string& step, bool last) {
    if (last) return OsError{0};
    const auto found = state.nodes.find(step);
    if (found == state.nodes.end()) return OsError{ENOENT};
    return OsError{found->second.is_directory() ? 0 : ENOTDIR};
  });
  if (!key) return Unexpected(key.error());
  // The flag comes from the path text, not from the components, so it holds even when the last
  // named component was checked as an inner one.
  return Resolved{std::move(*key), path.ends_with('/') || path.ends_with("/.") || path == "."};
}

// The node `path` names, which must exist.
std::expected<std::pair<std::string, Node*>, OsError> existing(State& state, std::string_view start,
                                                               std::string_view path) {
  auto resolved = resolve(state, start, path);
  if (!resolved) return Unexpected(resolved.error());
  const auto found = state.nodes.find(resolved->key);
  if (found == state.nodes.end()) return failure(ENOENT);
  // A trailing slash on a regular file is ENOTDIR even though the name exists.
  if (resolved->directory_syntax && !found->second.is_directory()) return failure(ENOTDIR);
  // The Node pointer is valid only while the mutex is held and its entry is not erased.
  return std::pair{std::move(resolved->key), &found->second};
}

// The place for a new file at `path`: its canonical path, or EEXIST when
// anything carries the name.
std::expected<std::string, OsError> new_file_place(const State& state, std::string_view start, std::string_view path) {
  auto resolved = resolve(state, start, path);
  if (!resolved) return Unexpected(resolved.error());
  // EEXIST is tested first, so an existing directory named with a trailing slash reports EEXIST,
  // while a free name with one reports EISDIR.
  if (state.nodes.contains(resolved->key)) return failure(EEXIST);
  if (resolved->directory_syntax) return failure(EISDIR);
  return std::move(resolved->key);
}

class MemoryFileLock final : public FileLock {
 public:
  MemoryFileLock(std::shared_ptr<State> state, std::shared_ptr<FileData> file)
      : state_(std::move(state)), file_(std::move(file)) {}
  // Takes the mutex to clear its entry; state_ keeps the State alive, so the lock can be released
  // after every Env is gone.
  ~MemoryFileLock() override {
    const std::lock_guard guard(state_->mutex);
    state_->locked.erase(file_.get());
  }

 private:
  std::shared_ptr<State> state_;
  // Holding the FileData keeps its address, which is the key in locked, from going to another file
  // while the lock lasts.
  std::shared_ptr<FileData> file_;
};

// Locks `file`; the state's mutex is held.
std::expected<std::unique_ptr<FileLock>, OsError> lock_held(const std::shared_ptr<State>& state,
                                                            const std::shared_ptr<FileData>& file) {
  // Insertion fails when the address is already present, so a second lock on one file gets
  // EWOULDBLOCK even from the same Env. The caller must hold the mutex.
  if (!state->locked.insert(file.get()).second) return failure(EWOULDBLOCK);
  return std::make_unique<MemoryFileLock>(state, file);
}

class MemoryWritableFile final : public WritableFile {
 public:
  MemoryWritableFile(std::shared_ptr<State> state, std::shared_ptr<FileData> file)
      : state_(std::move(state)), file_(std::move(file)) {}

  std::expected<void, OsError> append(std::string_view data) override {
    // After close, every call answers EBADF, a second close included.
    if (!file_) return failure(EBADF);
    const std::lock_guard guard(state_->mutex);
    // Writes to the file, not to a name: after a rename the new name shows the bytes, and after a
    // removal no name does.
    file_->bytes.append(data);
    file_->modified = Clock::now();
    return {};
  }
  std::expected<void, OsError> sync() override {
    if (!file_) return failure(EBADF);
    // The contents are already in memory, so there is nothing to flush.
    return {};
  }
  std::expected<void, OsError> close() override {
    if (!file_) return failure(EBADF);
    // Drops only this writer's share of the contents; the node and any lock keep theirs.
    file_.reset();
    return {};
  }
  std::expected<void, OsError> set_permissions(mode_t permissions) override {
    if (!file_) return failure(EBADF);
    const std::lock_guard guard(state_->mutex);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops any file-type bits.
    file_->permissions = permissions & 07777;
    return {};
  }
  std::expected<std::unique_ptr<FileLock>, OsError> lock() override {
    if (!file_) return failure(EBADF);
    const std::lock_guard guard(state_->mutex);
    return lock_held(state_, file_);
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<FileData> file_;
};

}  // namespace

// The root is a default Node, a directory with 0777. No method here erases a directory, so the
// root stays.
MemoryEnv::MemoryEnv() : state_(std::make_shared<State>()), directory_("/") { state_->nodes.emplace("/", Node{}); }

// Reached from open_directory; directory is the canonical key of an existing directory.
MemoryEnv::MemoryEnv(std::shared_ptr<State> state, std::string directory)
    : state_(std::move(state)), directory_(std::move(directory)) {}

MemoryEnv::~MemoryEnv() = default;

std::expected<FileStatus, OsError> MemoryEnv::status(const std::string& path, LastLink) {
  const std::lock_guard guard(state_->mutex);
  // LastLink is not used because no node is a link.
  auto node = existing(*state_, directory_, path);
  if (!node) return Unexpected(node.error());
  const Node& found = *node->second;
  // Directories report size 0 and a default time point.
  if (found.is_directory()) return FileStatus{FileKind::directory, 0, found.directory_permissions, {}};
  return FileStatus{FileKind::regular, found.file->bytes.size(), found.file->permissions, found.file->modified};
}

std::expected<void, ReadError> MemoryEnv::read_file(const std::string& path, const ReadOptions& options,
                                                    std::string& out) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, directory_, path);
  // Path errors become Kind::os carrying the errno; a directory reports S_IFDIR as its type.
  if (!node) return std::unexpected(ReadError{ReadError::Kind::os, node.error().code, 0, 0});
  if (node->second->is_directory()) return std::unexpected(ReadError{ReadError::Kind::not_regular, 0, S_IFDIR, 0});
  const std::string& contents = node->second->file->bytes;
  // A file exactly options.cap bytes long is read; one byte more gives too_large with the real
  // size, and out is left as it was.
  if (contents.size() > options.cap) return std::unexpected(ReadError{ReadError::Kind::too_large, 0, 0, contents.size()});
  out.assign(contents);
  return {};
}

std::expected<std::unique_ptr<WritableFile>, OsError> MemoryEnv::create_new_file(const std::string& path,
                                                                                 mode_t mode) {
  const std::lock_guard guard(state_->mutex);
  auto place = new_file_place(*state_, directory_, path);
  if (!place) return Unexpected(place.error());
  auto file = std::make_shared<FileData>();
  file->permissions = mode & 07777;
  // The node and the writer share one FileData, so appends show in status and read_file at once.
  state_->nodes.emplace(std::move(*place), Node{file});
  return std::make_unique<MemoryWritableFile>(state_, std::move(file));
}

std::expected<void, OsError> MemoryEnv::rename_exclusive(const std::string& from, const std::string& to) {
  const std::lock_guard guard(state_->mutex);
  auto source = existing(*state_, directory_, from);
  if (!source) return Unexpected(source.error());
  if (source->second->is_directory()) return failure(EISDIR);
  // Any taken name gives EEXIST, the source's own included.
  auto place = new_file_place(*state_, directory_, to);
  if (!place) return Unexpected(place.error());
  // Extracting the map node and rekeying it moves the Node without copying it, so its FileData,
  // its writers and any lock go with it.
  auto node = state_->nodes.extract(source->first);
  node.key() = std::move(*place);
  state_->nodes.insert(std::move(node));
  return {};
}

std::expected<void, OsError> MemoryEnv::rename_replace(const std::string& from, const std::string& to) {
  const std::lock_guard guard(state_->mutex);
  auto source = existing(*state_, directory_, from);
  if (!source) return Unexpected(source.error());
  if (source->second->is_directory()) return failure(EISDIR);
  auto target = resolve(*state_, directory_, to);
  if (!target) return Unexpected(target.error());
  // The same key succeeds at once, before the trailing-slash test could turn it into ENOTDIR.
  if (target->key == source->first) return {};
  const auto occupant = state_->nodes.find(target->key);
  // A directory at the target is EISDIR, tested before a trailing slash gives ENOTDIR.
  if (occupant != state_->nodes.end() && occupant->second.is_directory()) return failure(EISDIR);
  if (target->directory_syntax) return failure(ENOTDIR);
  // Copied before the erase, which would leave source->second dangling; the copy shares the
  // FileData.
  const Node moved = *source->second;
  state_->nodes.erase(source->first);
  // Replaces any file at the target. Writers and locks on the replaced file keep its contents, and
  // its entry in locked stays until that lock is released.
  state_->nodes.insert_or_assign(std::move(target->key), moved);
  return {};
}

std::expected<void, OsError> MemoryEnv::remove_file(const std::string& path) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, directory_, path);
  if (!node) return Unexpected(node.error());
  if (node->second->is_directory()) return failure(EISDIR);
  // The name is erased even when the file is locked; the lock and any writers keep the contents.
  state_->nodes.erase(node->first);
  return {};
}

std::expected<void, OsError> MemoryEnv::remove_unlocked_file(const std::string& path) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, directory_, path);
  if (!node) return Unexpected(node.error());
  if (node->second->is_directory()) return failure(EISDIR);
  // A lock taken through any Env on this state blocks the removal.
  if (state_->locked.contains(node->second->file.get())) return failure(EWOULDBLOCK);
  state_->nodes.erase(node->first);
  return {};
}

std::expected<void, OsError> MemoryEnv::create_directories(const std::string& path, mode_t mode) {
  // An empty path succeeds and makes nothing, where resolve would give ENOENT.
  if (path.empty()) return {};
  if (holds_nul(path)) return Unexpected(kNulInPath);
  const std::lock_guard guard(state_->mutex);
  auto made = step_through(directory_, path, [&](const std::string& step, bool last) {
    // Each missing component becomes a directory with mode & 07777, and existing directories keep
    // their mode. A file in the way is ENOTDIR inside the path and EEXIST at its end, and
    // directories made before the failure stay.
    const auto [found, created] = state_->nodes.try_emplace(step, Node{nullptr, static_cast<mode_t>(mode & 07777)});
    if (created || found->second.is_directory()) return OsError{0};
    return OsError{last ? EEXIST : ENOTDIR};
  });
  if (!made) return Unexpected(made.error());
  return {};
}

std::expected<void, OsError> MemoryEnv::sync_directory(const std::string& path) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, directory_, path);
  if (!node) return Unexpected(node.error());
  if (!node->second->is_directory()) return failure(ENOTDIR);
  // Nothing is flushed: the checks are the only effect.
  return {};
}

std::expected<std::vector<std::string>, OsError> MemoryEnv::list_directory(const std::string& path,
                                                                           std::string_view prefix) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, directory_, path);
  if (!node) return Unexpected(node.error());
  if (!node->second->is_directory()) return failure(ENOTDIR);
  // For the root, below is "/", which is itself a key, and upper_bound passes over it so the root
  // does not list itself. Elsewhere below ends in a slash and is no key.
  const std::string below = node->first == "/" ? "/" : node->first + "/";
  std::vector<std::string> names;
  // Below a directory's key come its descendants, its children in byte order among them.
  for (auto it = state_->nodes.upper_bound(below); it != state_->nodes.end() && it->first.starts_with(below); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(below.size());
    // Listing "/a" with keys "/a/b", "/a/b/c" and "/a/d" gives b and d, since "/a/b/c" keeps a
    // slash after the cut. "/a-x" sorts before "/a/" and is never reached.
    if (rest.find('/') == std::string_view::npos && rest.starts_with(prefix)) names.emplace_back(rest);
  }
  return names;
}

std::expected<std::unique_ptr<FileLock>, OsError> MemoryEnv::lock_file(const std::string& path, mode_t mode) {
  const std::lock_guard guard(state_->mutex);
  auto resolved = resolve(*state_, directory_, path);
  if (!resolved) return Unexpected(resolved.error());
  auto found = state_->nodes.find(resolved->key);
  if (found == state_->nodes.end()) {
    // A missing name with a trailing slash is EISDIR; any other missing name is created as a file
    // with mode and stays after the lock is released.
    if (resolved->directory_syntax) return failure(EISDIR);
    auto file = std::make_shared<FileData>();
    file->permissions = mode & 07777;
    found = state_->nodes.emplace(resolved->key, Node{std::move(file)}).first;
  }
  if (found->second.is_directory()) return failure(EISDIR);
  // An existing directory is EISDIR, and a file named with a trailing slash is ENOTDIR.
  if (resolved->directory_syntax) return failure(ENOTDIR);
  return lock_held(state_, found->second.file);
}

std::expected<std::string, OsError> MemoryEnv::real_path(const std::string& path) {
  // In an Env opened below the root, a relative path is refused with ENOTSUP; otherwise the
  // canonical key is the answer.
  if (directory_ != "/" && !path.starts_with('/')) return failure(ENOTSUP);
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, directory_, path);
  if (!node) return Unexpected(node.error());
  return std::move(node->first);
}

std::expected<std::unique_ptr<Env>, OsError> MemoryEnv::open_directory(const std::string& path, LastLink) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, directory_, path);
  if (!node) return Unexpected(node.error());
  if (!node->second->is_directory()) return failure(ENOTDIR);
  // Plain new because the constructor is private, which std::make_unique cannot reach. The new Env
  // shares state_, so each sees the other's changes.
  return std::unique_ptr<Env>(new MemoryEnv(state_, std::move(node->first)));
}

}  // namespace vorn::fs
