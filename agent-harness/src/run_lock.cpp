#include "agent-harness/src/run_lock.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "agent-harness/src/store_file.hpp"
#include "platform/fs/path.hpp"
#include "platform/fs/publish.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace vorn::harness {
namespace {

using frame::Cid;

constexpr std::uint64_t kHeadFileLimit = 256;

HarnessError foreign_writer() {
  return HarnessError::conflict("session belongs to another process or store; open a fresh session");
}

// A head file: replaced whole, synced with its directory before it counts.
const fs::PublishOptions kHeadFile{
    .temporary = {.name = std::string(kTemporaryPrefix), .random_suffix = true, .locked = true},
    .replace = true,
    .sync_file = true,
    .sync_directory = true,
};

std::unexpected<HarnessError> system_failure(const fs::OsError& error) {
  return std::unexpected(HarnessError::storage(error.display()));
}

// The store's `heads` or `locks` directory, created when missing. It is
// opened without following a link in its place, so that what the store
// writes there stays in the store.
std::expected<std::unique_ptr<fs::Env>, HarnessError> store_subdirectory(fs::Env& env, const std::string& path) {
  if (auto created = env.create_directories(path, 0777); !created) return system_failure(created.error());
  auto directory = env.open_directory(path, fs::LastLink::refuse);
  if (!directory) return system_failure(directory.error());
  return std::move(*directory);
}

std::string head_text(const std::optional<Cid>& head) { return head ? frame::cid_text(*head) : "<absent>"; }

HarnessError moved_head(const Cid& run, const std::optional<Cid>& expected, const std::optional<Cid>& current) {
  return HarnessError::conflict(
      fmt::format("run {} expected head {}, current head {}; resume the current locator or create a new run explicitly",
                  run, head_text(expected), head_text(current)));
}

// Paths naming the same directory up to redundant separators.
bool same_root(const std::string& a, const std::string& b) {
  return a == b || (!fs::path_less(a, b) && !fs::path_less(b, a));
}

// The head the head file names, or nothing when there is no head file.
std::expected<std::optional<Cid>, HarnessError> read_head(const FrameStore& store, const Cid& run) {
  auto bytes = read_store_file(store.env(), store.head_path(run), kHeadFileLimit);
  if (!bytes) {
    if (is_not_found(bytes.error())) return std::nullopt;
    return std::unexpected(HarnessError::storage(store_read_error_text(bytes.error(), kHeadFileLimit)));
  }
  const auto text = text::validate_utf8(*bytes);
  if (!text) return std::unexpected(utf8_error_to_integrity(text.error()));
  auto head = frame::parse_profile_cid(text::trim(*text));
  if (!head) return std::unexpected(codec_error_to_integrity(head.error()));
  return *head;
}

}  // namespace

std::expected<RunLock, HarnessError> lock_run(const FrameStore& store, const Cid& run,
                                              const std::optional<Cid>& expected_head) {
  RunLock lock{.store_root = store.root(), .run = run, .file = nullptr, .pid = ::getpid()};
  if (store.is_directory()) {
    auto locks = store_subdirectory(store.env(), store.locks_directory());
    if (!locks) return std::unexpected(locks.error());
    auto file = (*locks)->lock_file(frame::cid_text(run), 0666);
    if (!file) {
      const fs::OsError error = file.error();
      if (error.code == EWOULDBLOCK) {
        return std::unexpected(HarnessError::conflict(
            fmt::format("run {} already has a writer; release its session before resuming", run)));
      }
      if (error.code == ENOLCK) {
        return std::unexpected(HarnessError::storage(fmt::format("cannot lock run {}: {}", run, error.display())));
      }
      return std::unexpected(HarnessError::storage(error.display()));
    }
    lock.file = std::move(*file);
  }
  // On failure the lock goes out of scope here and is released at once.
  if (auto checked = check_writer_head(store, lock, expected_head); !checked) return std::unexpected(checked.error());
  return lock;
}

std::expected<void, HarnessError> check_writer_head(const FrameStore& store, const RunLock& lock,
                                                    const std::optional<Cid>& expected_head) {
  if (lock.pid != ::getpid()) return std::unexpected(foreign_writer());
  if (lock.store_root.has_value() != store.is_directory()) return std::unexpected(foreign_writer());
  if (!store.is_directory()) return {};
  if (!same_root(*lock.store_root, *store.root())) return std::unexpected(foreign_writer());

  auto current = read_head(store, lock.run);
  if (!current) return std::unexpected(current.error());
  if (*current != expected_head) return std::unexpected(moved_head(lock.run, expected_head, *current));
  return {};
}

std::expected<void, HarnessError> rewrite_head(const FrameStore& store, const RunLock& lock,
                                               const std::optional<Cid>& expected_head, const Cid& new_head) {
  if (auto checked = check_writer_head(store, lock, expected_head); !checked) return checked;
  if (!store.is_directory()) return {};
  // Everything the new head names must be durable before the head is.
  if (auto published = store.sync_published(); !published) return published;

  auto heads = store_subdirectory(store.env(), store.heads_directory());
  if (!heads) return std::unexpected(heads.error());
  // A run's first head may be the first of its store, which also made the
  // heads directory: its name in the store must be durable before a head
  // inside it can be.
  if (!expected_head) {
    if (auto synced = store.env().sync_directory(*store.root()); !synced) return system_failure(synced.error());
  }
  if (auto synced = (*heads)->sync_directory("."); !synced) return system_failure(synced.error());
  // After a failure of the last directory sync the head file names the new
  // head already.
  auto published = fs::publish_file(**heads, frame::cid_text(lock.run), frame::cid_text(new_head) + "\n", kHeadFile);
  if (!published) return std::unexpected(HarnessError::storage(published.error().display()));
  return {};
}

}  // namespace vorn::harness
