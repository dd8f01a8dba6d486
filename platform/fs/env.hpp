#pragma once
// An Env is the file system as the stores see it: every file operation they
// make goes through one, so the same code runs on disk (PosixEnv) and, in
// tests, in memory (MemoryEnv) and under injected failures (FaultEnv), both
// in platform/testing.
//
// The contract every implementation keeps:
// - Paths are byte strings. A relative path is taken from the Env's
//   directory: the process's current directory for posix_env(), "/" for a
//   MemoryEnv, the opened directory for an Env made by open_directory.
//   Symbolic links are followed wherever POSIX follows them; MemoryEnv has
//   none. A path holding a NUL byte is refused with kNulInPath before
//   anything is looked up, opened or created.
// - Every failure is a system error number, the one POSIX reports for the
//   same situation (ENOENT for a missing name or ancestor, ENOTDIR for an
//   ancestor that is a file, EEXIST for an occupied name, EISDIR for a
//   directory where a file is needed, EWOULDBLOCK for a held lock, ELOOP for
//   a link where none may be followed). Callers word the errors themselves.
// - A failed operation changes nothing that the caller can see, except where
//   a method says otherwise.
// - An Env and the files and locks it hands out may be used from several
//   threads; one WritableFile is used by one thread at a time. Files and locks
//   must not outlive the top Env (the one not made by open_directory); they
//   may outlive an Env made by open_directory.
// - Nothing is durable until synced: the contents of a file by
//   WritableFile::sync, a name created, renamed or removed in a directory by
//   sync_directory on that directory. Whether an implementation loses unsynced
//   state (on a crash, or as a test simulates one) is its own affair.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/error.hpp"
#include "platform/fs/file_kind.hpp"
#include "platform/fs/read.hpp"

namespace vorn::fs {

// An exclusive lock on a file, held until this is destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
};

// A file opened for writing by Env::create_new_file.
class WritableFile {
 public:
  virtual ~WritableFile() = default;  // closes the file if `close` was not called; errors are lost
  WritableFile() = default;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;

  // Writes all of `data` at the end of the file. A failure may leave part of
  // it written.
  virtual std::expected<void, OsError> append(std::string_view data) = 0;
  // Forces the file's contents and size to stable storage.
  virtual std::expected<void, OsError> sync() = 0;
  // Closes the file; any later call fails with EBADF.
  virtual std::expected<void, OsError> close() = 0;
  // Sets the file's permission bits to `permissions` exactly, the umask aside.
  virtual std::expected<void, OsError> set_permissions(mode_t permissions) = 0;
  // Locks the file exclusively without waiting, as Env::lock_file does,
  // until the lock is destroyed: closing or renaming the file keeps it.
  virtual std::expected<std::unique_ptr<FileLock>, OsError> lock() = 0;
};

struct FileStatus {
  FileKind kind = FileKind::unknown;  // never `unknown` in a successful status
  std::uint64_t size = 0;
  mode_t permissions = 0;                          // the permission bits (07777)
  std::chrono::system_clock::time_point modified;  // the last change of the contents
};

// How Env::open_directory treats a symbolic link in the last place.
enum class LastLink { follow, refuse };

class Env {
 public:
  virtual ~Env() = default;
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // What `path` leads to, links followed; with `last_link` refuse a link in
  // the last place reports as FileKind::other instead.
  virtual std::expected<FileStatus, OsError> status(const std::string& path, LastLink last_link = LastLink::follow) = 0;

  // Reads the whole regular file `path` into `out` under the rules of
  // read_regular_file_at: a file that is not regular fails as `not_regular`
  // (a directory with S_IFDIR), one above `options.cap` as `too_large`, and no
  // more than cap + 1 bytes are read. `out` is replaced; on failure its
  // contents are unspecified.
  virtual std::expected<void, ReadError> read_file(const std::string& path, const ReadOptions& options,
                                                   std::string& out) = 0;

  // Creates the file `path`, which must not exist in any form (EEXIST, a
  // dangling link included: nothing is written through a link), and opens it
  // for writing. `mode` is applied before the umask.
  virtual std::expected<std::unique_ptr<WritableFile>, OsError> create_new_file(const std::string& path,
                                                                                 mode_t mode = 0666) = 0;

  // Gives the file `from` the name `to` only if `to` does not exist (EEXIST
  // otherwise, and `from` keeps its name). The move is atomic: no one sees
  // `to` missing contents or `from` and `to` both gone. `from` and `to` lie
  // on one file system; `from` names a file, not a directory.
  virtual std::expected<void, OsError> rename_exclusive(const std::string& from, const std::string& to) = 0;

  // Gives the file `from` the name `to`, atomically replacing a file that
  // carried it; readers see either the old file or the new one.
  virtual std::expected<void, OsError> rename_replace(const std::string& from, const std::string& to) = 0;

  // Removes the name `path` of a file (EISDIR for a directory). A link is
  // removed, not what it leads to.
  virtual std::expected<void, OsError> remove_file(const std::string& path) = 0;

  // Removes the regular file `path` only when nobody holds a lock on it
  // (EWOULDBLOCK otherwise): the file is locked while its name is removed,
  // and the name goes only if it still carries the file that was locked
  // (ENOENT otherwise). A link is not followed (ELOOP); anything that is not
  // a regular file stays (EISDIR for a directory, EINVAL for the rest).
  virtual std::expected<void, OsError> remove_unlocked_file(const std::string& path) = 0;

  // Creates `path` and every missing ancestor with `mode` (before the umask).
  // An existing directory is fine; a file in the way fails with EEXIST when it
  // carries `path` itself and ENOTDIR when it stands for an ancestor. A failure
  // may leave ancestors created.
  virtual std::expected<void, OsError> create_directories(const std::string& path, mode_t mode = 0777) = 0;

  // Forces the entries of the directory `path` (names created, renamed or
  // removed in it) to stable storage.
  virtual std::expected<void, OsError> sync_directory(const std::string& path) = 0;

  // The names in the directory `path` that begin with `prefix`, "." and ".."
  // left out, in byte order.
  virtual std::expected<std::vector<std::string>, OsError> list_directory(const std::string& path,
                                                                          std::string_view prefix = {}) = 0;

  // Opens the lock file `path` for reading and writing, creating it with
  // `mode` when absent and never truncating it, and locks it exclusively
  // without waiting: a lock already held, by this process through another
  // FileLock or by another process, fails with EWOULDBLOCK; a lock the
  // system has no room for fails with ENOLCK. A link in the last place is
  // never followed (ELOOP), so no lock file is ever made elsewhere. Every
  // other failure is that of opening the file. The lock file itself stays
  // when the lock goes.
  virtual std::expected<std::unique_ptr<FileLock>, OsError> lock_file(const std::string& path,
                                                                      mode_t mode = 0666) = 0;

  // The canonical absolute form of the existing `path`: links, "." and ".."
  // resolved, no repeated or trailing separators. An Env made by
  // open_directory gives it for absolute paths only (ENOTSUP otherwise).
  virtual std::expected<std::string, OsError> real_path(const std::string& path) = 0;

  // An Env whose relative paths are taken from the directory `path`, opened
  // now: renaming `path` or putting something else in its place later does
  // not move it. With LastLink::refuse a symbolic link in the last place
  // fails with ELOOP, so what the Env writes stays in the directory named.
  virtual std::expected<std::unique_ptr<Env>, OsError> open_directory(const std::string& path,
                                                                      LastLink last_link) = 0;
};

}  // namespace vorn::fs
