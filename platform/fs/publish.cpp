/*
 * Writes a file whole through a temporary file renamed onto the target, and sweeps temporaries
 * whose writers are gone. publish_file creates the temporary through create_temporary, optionally
 * locks it, runs fill, renames it and then syncs the directory. Before the rename, every failure
 * goes through discard. remove_abandoned_temporaries picks names with has_random_suffix and
 * removes only those that nobody holds locked.
 */
#include "platform/fs/publish.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/fs/path.hpp"
#include "platform/fs/system_random.hpp"

namespace vorn::fs {
namespace {

constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;

// Maps each of six random bytes to a character by remainder: byte 200 gives 200 % 62 = 14, the
// letter O.
std::expected<std::string, OsError> random_suffix() {
  std::array<std::uint8_t, kRandomLength> bytes;
  if (auto filled = fill_system_random(bytes); !filled) return std::unexpected(filled.error());
  std::string suffix;
  // The slight bias of the remainder does not matter for names that only
  // need to differ.
  for (const std::uint8_t byte : bytes) suffix.push_back(kNameAlphabet[byte % kNameAlphabet.size()]);
  return suffix;
}

// True only for the prefix plus exactly six alphabet characters: with prefix ".t", ".tAb12Zq"
// matches, while ".tAb12Z" (too short) and ".tAb12Z_" (underscore) do not.
bool has_random_suffix(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return kNameAlphabet.find(c) != std::string_view::npos; });
}

std::unexpected<PublishError> failed(PublishError::Stage stage, OsError error, bool names_exhausted = false) {
  return std::unexpected(PublishError{stage, error, names_exhausted});
}

struct Temporary {
  std::string path;
  std::unique_ptr<WritableFile> file;
};

// Creates the temporary file in `directory` under the name `naming` gives.
std::expected<Temporary, PublishError> create_temporary(Env& env, const std::string& directory,
                                                        const TemporaryName& naming, mode_t mode) {
  // A fixed name gets a single attempt: a taken fixed name is an error, not a reason to draw
  // again.
  const int attempts = naming.random_suffix ? kTemporaryNameAttempts : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string name = naming.name;
    if (naming.random_suffix) {
      auto suffix = random_suffix();
      if (!suffix) return failed(PublishError::Stage::temporary, suffix.error());
      name += *suffix;
    }
    std::string path = join_path(directory, name);
    // The result of the removal is ignored: an absent file is fine, and anything left in place
    // makes the create below fail with EEXIST.
    if (naming.replace_leftover) (void)env.remove_file(path);
    auto file = env.create_new_file(path, mode);
    if (file) return Temporary{std::move(path), std::move(*file)};
    // Only EEXIST under a random name draws again; any other error ends the loop at once.
    if (file.error().code != EEXIST || !naming.random_suffix) return failed(PublishError::Stage::temporary, file.error());
  }
  // All 128 names were taken: EEXIST with names_exhausted, which display() turns into its own
  // message.
  return failed(PublishError::Stage::temporary, OsError{EEXIST}, true);
}

// Fills and closes the temporary file.
std::expected<void, OsError> fill(WritableFile& file, std::string_view contents, const PublishOptions& options) {
  // Permissions are set before any contents are written, and close comes last, so a failed close
  // also counts as a write failure.
  if (options.permissions) {
    if (auto set = file.set_permissions(*options.permissions); !set) return set;
  }
  if (auto written = file.append(contents); !written) return written;
  if (options.sync_file) {
    if (auto synced = file.sync(); !synced) return synced;
  }
  return file.close();
}

}  // namespace

std::string PublishError::display() const {
  return names_exhausted ? std::string("too many temporary files exist") : error.display();
}

std::expected<void, PublishError> publish_file(Env& env, const std::string& target, std::string_view contents,
                                               const PublishOptions& options) {
  const auto parent = parent_path(target, ParentRule::dot_is_a_name);
  const std::string directory = parent && !parent->empty() ? std::string(*parent) : std::string(".");

  auto temporary = create_temporary(env, directory, options.temporary, options.create_mode);
  if (!temporary) return std::unexpected(temporary.error());
  // The handle goes before the path is removed. A lock taken below stays held until return, so the
  // file is never seen unlocked while it is being removed.
  const auto discard = [&] {
    temporary->file.reset();
    (void)env.remove_file(temporary->path);
  };
  std::unique_ptr<FileLock> lock;
  // The file is locked before any write, so the sweep treats only an empty unlocked file as
  // possibly still in use.
  if (options.temporary.locked) {
    auto locked = temporary->file->lock();
    if (!locked) {
      discard();
      return failed(PublishError::Stage::temporary, locked.error());
    }
    lock = std::move(*locked);
  }
  if (auto filled = fill(*temporary->file, contents, options); !filled) {
    discard();
    return failed(PublishError::Stage::write, filled.error());
  }
  auto renamed = options.replace ? env.rename_replace(temporary->path, target)
                                 : env.rename_exclusive(temporary->path, target);
  if (!renamed) {
    discard();
    return failed(PublishError::Stage::rename, renamed.error());
  }
  // The lock is released only once the rename has taken the temporary name away.
  lock.reset();
  // There is no discard here: the temporary name no longer exists and the target already holds the
  // new contents, so the error is committed().
  if (options.sync_directory) {
    if (auto synced = env.sync_directory(directory); !synced) {
      return failed(PublishError::Stage::sync_directory, synced.error());
    }
  }
  return {};
}

std::size_t remove_abandoned_temporaries(Env& env, const std::string& directory, std::string_view prefix) {
  auto names = env.list_directory(directory, prefix);
  if (!names) return 0;
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    if (!has_random_suffix(name, prefix)) continue;
    const std::string path = join_path(directory, name);
    // Links are not followed, so a symbolic link reports a kind other than regular and is skipped.
    const auto status = env.status(path, LastLink::refuse);
    if (!status || status->kind != FileKind::regular) continue;
    // A writer locks its file before writing anything, so only an empty file
    // can be one whose writer has not locked it yet.
    if (status->size == 0 && !(now - status->modified > kAbandonedEmptyAge)) continue;
    // This call fails while a writer holds the lock, so a file still being written stays and is
    // not counted. An unlocked empty file modified 3 s ago is removed; one modified 1 s ago was
    // skipped above.
    if (env.remove_unlocked_file(path)) ++removed;
  }
  return removed;
}

}  // namespace vorn::fs
