/*
 * Keeps a whole file system in memory behind one mutex: a map from canonical absolute path to
 * node, where a node with no contents is a directory and a file's contents string is shared with
 * its open writers and locks. Every path, relative ones included, is walked from "/" by
 * step_through, and then resolve, existing or new_file_place check what the call needs before the
 * map changes. Renames move a node, contents pointer and all, to a new key, so writers and locks
 * follow the file; removing or replacing a name drops only the map's share. A lock is a contents
 * pointer entered in `locked`, so each file has at most one lock.
 */
#include "platform/fs/memory_env.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "platform/fs/path.hpp"

namespace vorn::fs {

using Contents = std::shared_ptr<std::string>;

// A directory has no contents; a file's contents are shared with the open
// files and locks on it.
struct Node {
  // Null for a directory; otherwise the file's bytes, also held by each MemoryWritableFile and
  // MemoryFileLock on it.
  Contents contents;
  bool is_directory() const { return contents == nullptr; }
};

struct MemoryEnv::State {
  // Guards nodes and locked, and also every append, since MemoryWritableFile holds this same mutex
  // by reference.
  std::mutex mutex;
  // list_directory relies on the keys under "/a/" forming one unbroken run in this order.
  std::map<std::string, Node, std::less<>> nodes;  // by canonical path; "/" always present
  // Compared by address: the pointer names the file rather than its path, and each lock holds the
  // contents, so the address cannot be reused while it is locked.
  std::set<const std::string*> locked;              // the contents of locked files
};

namespace {

using Unexpected = std::unexpected<OsError>;
Unexpected failure(int code) { return Unexpected(OsError{code}); }

// A path taken apart: the canonical path of what it names, and whether its
// text says it must be a directory (a trailing "/" or "." component).
struct Resolved {
  std::string key;
  bool directory_syntax = false;
};

// The root needs no added separator: "/" and "a" give "/a"; "/x" and "a" give "/x/a".
std::string child_key(std::string_view directory, std::string_view name) {
  return directory == "/" ? "/" + std::string(name) : join_path(directory, name);
}

std::string parent_key(std::string_view key) {
  // Keys always start with "/", so a slash is found; at position 0 the parent is the root, both
  // for "/a" and for "/" itself, so ".." above the root stays there.
  const std::size_t slash = key.rfind('/');
  return slash == 0 ? std::string("/") : std::string(key.substr(0, slash));
}

// Steps through the components of `path` from "/" (links aside, as the
// system does): ".." steps back out, and `visit` sees the canonical path of
// each name with whether it is the last component; an error from it ends the
// walk. Gives the canonical path of the whole.
template <class Visit>
std::expected<std::string, OsError> step_through(std::string_view path, Visit&& visit) {
  // A relative path is read as if from "/", so "a/b" and "/a/b" give one key.
  const auto parts = path_components(path);
  std::string current = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const PathComponent& part = parts[i];
    if (part.kind == PathComponent::Kind::root || part.kind == PathComponent::Kind::current) continue;
    if (part.kind == PathComponent::Kind::parent) {
      // A ".." step is not shown to `visit`; only names are, so "a/../b" visits "/a" and then
      // "/b".
      current = parent_key(current);
      continue;
    }
    current = child_key(current, part.text);
    // `last` is true only for the final component, so for "a/b/.." both "/a" and "/a/b" are
    // visited as inner steps; a code of 0 means go on.
    if (const OsError failed = visit(current, i + 1 == parts.size()); failed.code != 0) return Unexpected(failed);
  }
  return current;
}

// Resolves `path`: every component before the last must be an existing
// directory (ENOENT, ENOTDIR); the last need not exist.
std::expected<Resolved, OsError> resolve(const MemoryEnv::State& state, std::string_view path) {
  // The empty path names nothing, reported as ENOENT like the system does.
  if (path.empty()) return failure(ENOENT);
  auto key = step_through(path, [&](const std::string& step, bool last) {
    // The last name may be missing; each caller decides whether that is allowed.
    if (last) return OsError{0};
    const auto found = state.nodes.find(step);
    if (found == state.nodes.end()) return OsError{ENOENT};
    return OsError{found->second.is_directory() ? 0 : ENOTDIR};
  });
  if (!key) return Unexpected(key.error());
  // "a/b/", "a/b/." and "." mark the key as needing to be a directory; "a/.." does not.
  return Resolved{std::move(*key), path.ends_with('/') || path.ends_with("/.") || path == "."};
}

// The node `path` names, which must exist.
std::expected<std::pair<std::string, const Node*>, OsError> existing(const MemoryEnv::State& state,
                                                                     std::string_view path) {
  auto resolved = resolve(state, path);
  if (!resolved) return Unexpected(resolved.error());
  const auto found = state.nodes.find(resolved->key);
  if (found == state.nodes.end()) return failure(ENOENT);
  // "f/" for a file f fails with ENOTDIR, as the system does.
  if (resolved->directory_syntax && !found->second.is_directory()) return failure(ENOTDIR);
  // The pointer is into the map and stays valid only until that entry is erased, so callers copy
  // what they need before erasing.
  return std::pair{std::move(resolved->key), &found->second};
}

// The place for a new file at `path`: its canonical path, or EEXIST when
// anything carries the name.
std::expected<std::string, OsError> new_file_place(const MemoryEnv::State& state, std::string_view path) {
  auto resolved = resolve(state, path);
  if (!resolved) return Unexpected(resolved.error());
  // Checked before the directory syntax, so "x/" with x present reports EEXIST rather than EISDIR.
  if (state.nodes.contains(resolved->key)) return failure(EEXIST);
  if (resolved->directory_syntax) return failure(EISDIR);
  return std::move(resolved->key);
}

class MemoryWritableFile final : public WritableFile {
 public:
  // The mutex is held by reference, so the file must not outlive its MemoryEnv.
  MemoryWritableFile(std::mutex& mutex, Contents contents) : mutex_(mutex), contents_(std::move(contents)) {}

  std::expected<void, OsError> append(std::string_view data) override {
    // After close every call fails with EBADF, like a closed descriptor.
    if (!contents_) return failure(EBADF);
    // Reads of the contents take the same lock, so they never see a half-made append.
    const std::lock_guard guard(mutex_);
    contents_->append(data);
    return {};
  }
  std::expected<void, OsError> sync() override {
    if (!contents_) return failure(EBADF);
    return {};
  }
  std::expected<void, OsError> close() override {
    if (!contents_) return failure(EBADF);
    // Drops this writer's share; the bytes stay with the node while it has a name.
    contents_.reset();
    return {};
  }

 private:
  std::mutex& mutex_;
  Contents contents_;
};

class MemoryFileLock final : public FileLock {
 public:
  MemoryFileLock(MemoryEnv::State& state, Contents contents) : state_(state), contents_(std::move(contents)) {}
  ~MemoryFileLock() override {
    // Taken under the env mutex like lock_file, so a release and a new lock never interleave; the
    // State must still exist here.
    const std::lock_guard guard(state_.mutex);
    state_.locked.erase(contents_.get());
  }

 private:
  MemoryEnv::State& state_;
  Contents contents_;
};

}  // namespace

// The root always exists as a directory, so every walk starts on a real node.
MemoryEnv::MemoryEnv() : state_(std::make_unique<State>()) { state_->nodes.emplace("/", Node{}); }

MemoryEnv::~MemoryEnv() = default;

std::expected<FileStatus, OsError> MemoryEnv::status(const std::string& path) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, path);
  if (!node) return Unexpected(node.error());
  if (node->second->is_directory()) return FileStatus{FileKind::directory, 0};
  return FileStatus{FileKind::regular, node->second->contents->size()};
}

std::expected<void, ReadError> MemoryEnv::read_file(const std::string& path, const ReadOptions& options,
                                                    std::string& out) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, path);
  // A missing path or bad component becomes an os error with its code; a directory becomes
  // not_regular with S_IFDIR as its mode.
  if (!node) return std::unexpected(ReadError{ReadError::Kind::os, node.error().code, 0, 0});
  if (node->second->is_directory()) return std::unexpected(ReadError{ReadError::Kind::not_regular, 0, S_IFDIR, 0});
  const std::string& contents = *node->second->contents;
  // The cap is inclusive: with cap 10 a 10-byte file is read, while an 11-byte one fails as
  // too_large carrying 11 and leaves `out` as it was.
  if (contents.size() > options.cap) return std::unexpected(ReadError{ReadError::Kind::too_large, 0, 0, contents.size()});
  out.assign(contents);
  return {};
}

std::expected<std::unique_ptr<WritableFile>, OsError> MemoryEnv::create_new_file(const std::string& path, mode_t) {
  const std::lock_guard guard(state_->mutex);
  auto place = new_file_place(*state_, path);
  if (!place) return Unexpected(place.error());
  auto contents = std::make_shared<std::string>();
  // The name exists, empty, as soon as this returns, and appends through the returned file show in
  // later reads.
  state_->nodes.emplace(std::move(*place), Node{contents});
  return std::make_unique<MemoryWritableFile>(state_->mutex, std::move(contents));
}

std::expected<void, OsError> MemoryEnv::rename_exclusive(const std::string& from, const std::string& to) {
  const std::lock_guard guard(state_->mutex);
  auto source = existing(*state_, from);
  if (!source) return Unexpected(source.error());
  if (source->second->is_directory()) return failure(EISDIR);
  auto place = new_file_place(*state_, to);
  // Renaming a file onto its own name fails with EEXIST, since the source occupies it.
  if (!place) return Unexpected(place.error());
  // Extracting and reinserting keeps the same Node and contents pointer, so open writers and locks
  // stay with the file.
  auto node = state_->nodes.extract(source->first);
  node.key() = std::move(*place);
  state_->nodes.insert(std::move(node));
  return {};
}

std::expected<void, OsError> MemoryEnv::rename_replace(const std::string& from, const std::string& to) {
  const std::lock_guard guard(state_->mutex);
  auto source = existing(*state_, from);
  if (!source) return Unexpected(source.error());
  if (source->second->is_directory()) return failure(EISDIR);
  auto target = resolve(*state_, to);
  if (!target) return Unexpected(target.error());
  // A rename onto the same name succeeds and changes nothing, as rename does.
  if (target->key == source->first) return {};
  const auto occupant = state_->nodes.find(target->key);
  if (occupant != state_->nodes.end() && occupant->second.is_directory()) return failure(EISDIR);
  if (target->directory_syntax) return failure(ENOTDIR);
  // Copied before the erase, because source->second points into the entry that erase destroys; the
  // copy shares the contents.
  const Node moved = *source->second;
  state_->nodes.erase(source->first);
  // A replaced file loses only the map's share of its contents; its writers and any lock on it
  // live on.
  state_->nodes.insert_or_assign(std::move(target->key), moved);
  return {};
}

std::expected<void, OsError> MemoryEnv::remove_file(const std::string& path) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, path);
  if (!node) return Unexpected(node.error());
  if (node->second->is_directory()) return failure(EISDIR);
  // Open writers keep the erased file's contents, but what they append can no longer be reached by
  // name.
  state_->nodes.erase(node->first);
  return {};
}

std::expected<void, OsError> MemoryEnv::create_directories(const std::string& path, mode_t) {
  // An empty path asks for nothing and succeeds without locking.
  if (path.empty()) return {};
  const std::lock_guard guard(state_->mutex);
  auto made = step_through(path, [&](const std::string& step, bool last) {
    // Each missing step becomes a directory; a step already present is kept as it is.
    const auto [found, created] = state_->nodes.try_emplace(step, Node{});
    if (created || found->second.is_directory()) return OsError{0};
    // A file in the way fails with EEXIST as the last name and ENOTDIR before it; directories made
    // before the failure stay.
    return OsError{last ? EEXIST : ENOTDIR};
  });
  if (!made) return Unexpected(made.error());
  return {};
}

std::expected<void, OsError> MemoryEnv::sync_directory(const std::string& path) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, path);
  if (!node) return Unexpected(node.error());
  // There is nothing to flush; only that the directory exists is checked.
  if (!node->second->is_directory()) return failure(ENOTDIR);
  return {};
}

std::expected<std::vector<std::string>, OsError> MemoryEnv::list_directory(const std::string& path) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, path);
  if (!node) return Unexpected(node.error());
  if (!node->second->is_directory()) return failure(ENOTDIR);
  // The root key already ends in "/"; any other gets one, so "/a" lists "/a/b" but not "/ab".
  const std::string prefix = node->first == "/" ? "/" : node->first + "/";
  std::vector<std::string> names;
  // Below a directory's key come its descendants, its children in byte order among them.
  for (auto it = state_->nodes.upper_bound(prefix); it != state_->nodes.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    // A "/" after the prefix means a deeper entry: under "/a", "/a/b/c" is skipped and "/a/b"
    // gives "b".
    if (rest.find('/') == std::string_view::npos) names.emplace_back(rest);
  }
  return names;
}

std::expected<std::unique_ptr<FileLock>, OsError> MemoryEnv::lock_file(const std::string& path, mode_t) {
  const std::lock_guard guard(state_->mutex);
  auto resolved = resolve(*state_, path);
  if (!resolved) return Unexpected(resolved.error());
  auto found = state_->nodes.find(resolved->key);
  if (found == state_->nodes.end()) {
    if (resolved->directory_syntax) return failure(EISDIR);
    // A missing file is created empty, as an open with O_CREAT would, unless the path ends like a
    // directory.
    found = state_->nodes.emplace(resolved->key, Node{std::make_shared<std::string>()}).first;
  }
  if (found->second.is_directory()) return failure(EISDIR);
  if (resolved->directory_syntax) return failure(ENOTDIR);
  // A second lock on the same file fails at once with EWOULDBLOCK, whichever thread asks, until
  // the first MemoryFileLock is destroyed.
  if (!state_->locked.insert(found->second.contents.get()).second) return failure(EWOULDBLOCK);
  return std::make_unique<MemoryFileLock>(*state_, found->second.contents);
}

std::expected<std::string, OsError> MemoryEnv::real_path(const std::string& path) {
  const std::lock_guard guard(state_->mutex);
  auto node = existing(*state_, path);
  if (!node) return Unexpected(node.error());
  // There are no links here, so the canonical key is the real path: "a/./b/" gives "/a/b".
  return std::move(node->first);
}

}  // namespace vorn::fs
