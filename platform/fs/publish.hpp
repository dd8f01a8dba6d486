#pragma once
// Writing a file whole: the contents go to a new temporary file in the
// target's directory, which is then renamed to the target's name, so a
// reader sees the old file or the new one and never a part. Every file the
// system writes whole goes through publish_file; what differs between its
// writers is said in PublishOptions: how the temporary file is named, whether
// the rename may replace a file, and what is synced.
//
// - The temporary file is created exclusively (never an existing file, never
//   through a link). Before the rename every failure removes it again and
//   leaves the target as it was.
// - A `locked` temporary file is held under an exclusive lock from just after
//   its creation until it has been renamed or removed, so that
//   remove_abandoned_temporaries can tell the leftover of a writer that died
//   (nobody holds its lock) from a file still being written.
// - With `sync_file` the contents are durable before the rename; with
//   `sync_directory` the new name is durable when publish_file returns. A
//   failure of that last sync comes after the rename: the target already
//   carries the new contents (PublishError::committed).

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/env.hpp"

namespace vorn::fs {

// The name of the temporary file, in the target's directory.
struct TemporaryName {
  // The whole name, or its beginning when `random_suffix` is set.
  std::string name;
  // Six random letters and digits follow `name`; a name already taken draws
  // another, up to kTemporaryNameAttempts names.
  bool random_suffix = false;
  // Whatever already carries the exact name is removed first (not followed,
  // not reused): the leftover of an earlier failed write under a fixed name.
  bool replace_leftover = false;
  // Held under a lock while it exists (see above).
  bool locked = false;
};

inline constexpr int kTemporaryNameAttempts = 128;

struct PublishOptions {
  TemporaryName temporary;
  // false: the target must not exist (EEXIST at the rename, and it is kept).
  bool replace = true;
  mode_t create_mode = 0666;  // before the umask
  // Set on the temporary file exactly, the umask aside (e.g. the permission
  // bits of the file being replaced).
  std::optional<mode_t> permissions;
  bool sync_file = true;
  bool sync_directory = true;
};

struct PublishError {
  enum class Stage {
    temporary,       // creating or locking the temporary file
    write,           // setting its permissions, writing, syncing or closing it
    rename,          // the rename; `error` EEXIST when an exclusive target exists
    sync_directory,  // after the rename: the target carries the new contents
  };
  Stage stage = Stage::temporary;
  OsError error;
  bool names_exhausted = false;  // every random name drawn was taken (error EEXIST)

  bool committed() const { return stage == Stage::sync_directory; }
  // "too many temporary files exist" when the names ran out, else the system error's text.
  std::string display() const;
};

std::expected<void, PublishError> publish_file(Env& env, const std::string& target, std::string_view contents,
                                               const PublishOptions& options);

// An empty unlocked temporary file younger than this is left alone: its
// writer may not have taken its lock yet.
inline constexpr std::chrono::seconds kAbandonedEmptyAge{2};

// Removes from `directory` the `locked` temporary files named `prefix` and a
// random suffix whose writers are gone: files nobody holds a lock on, once
// they have contents or are older than kAbandonedEmptyAge. Everything else
// stays, and failures are ignored (a file that cannot be judged stays). Gives
// how many files were removed.
std::size_t remove_abandoned_temporaries(Env& env, const std::string& directory, std::string_view prefix);

}  // namespace vorn::fs
