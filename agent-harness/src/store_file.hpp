#pragma once
// The two file operations beneath every record, source and head file of a
// store directory.
//
// read_store_file reads a regular file of at most `limit` bytes: the size is
// checked before anything is allocated and at most limit + 1 bytes are read,
// so a file that grows meanwhile still fails. Its failures are the system's,
// or "record is not a regular file" / "record bytes exceed limit {limit}"
// (store_read_error_text words them).
//
// write_store_file publishes content-addressed bytes: a name that already
// holds the same bytes is left alone (nothing written or synced); otherwise
// the bytes go to a fresh ".tmp" file beside the target, are synced, and are
// moved to the name only if it is still free. The directory is not synced
// here: its owner syncs it once for everything it published before anything
// durable may name those files (FrameStore::sync_published).
// An address never changes its bytes: different bytes found there fail
// ("occupied content address contains different bytes", or "content address
// collision" when a concurrent writer got there first). Every failure is
// Storage "{path}: {reason}" and leaves no temporary file behind.

#include <cerrno>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "agent-harness/src/harness_error.hpp"
#include "platform/fs/env.hpp"

namespace vorn::harness {

// Temporary files of a store directory: this and six random characters.
// Each is locked by its writer while it exists, so one nobody holds a lock on
// was left by a writer that died mid-write.
inline constexpr std::string_view kTemporaryPrefix = ".tmp";

// Removes the temporary files that dead writers left in the store's root and
// its heads directory (opened without following a link). A file a live
// writer may still rename stays (see fs::remove_abandoned_temporaries).
void remove_abandoned_store_files(fs::Env& env, const std::string& root, const std::string& heads);

std::expected<std::string, fs::ReadError> read_store_file(fs::Env& env, const std::string& path,
                                                          std::uint64_t limit);

// The text of a read_store_file failure; `limit` is the one the read was given.
std::string store_read_error_text(const fs::ReadError& error, std::uint64_t limit);

inline bool is_not_found(const fs::ReadError& error) {
  return error.kind == fs::ReadError::Kind::os && error.code == ENOENT;
}

std::expected<void, HarnessError> write_store_file(fs::Env& env, const std::string& path, std::string_view bytes,
                                                   std::uint64_t limit);

}  // namespace vorn::harness
