#pragma once
// The writer of a run, and its head.
//
// A run has one writer at a time. In the directory form it holds an exclusive,
// non-blocking flock on <root>/locks/<run>; the lock also records the process
// that took it and the store root, so a session used from another process
// (after a fork) or against another store is caught, and the head file is
// read again before every append and every head rewrite, so a head moved by
// anyone else is a conflict rather than a silent fork of the journal.
//
// Releasing (destroying the RunLock): in the process that took the lock the
// lock file is unlocked and closed; in any other process, such as a forked
// child that inherited the descriptor, it is only closed, because unlocking
// there would release the parent's lock too. The descriptor is close-on-exec,
// so a program started from the process never holds the lock. The lock file
// itself stays.
//
// The memory form has neither lock nor head file: only the process check applies.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "agent-frame/src/cid.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "platform/fs/env.hpp"

namespace vorn::harness {

struct RunLock {
  std::optional<std::string> store_root;  // the store's root when the lock was taken; absent in memory
  frame::Cid run;                         // the CID of the run's `run` record
  std::unique_ptr<fs::FileLock> file;     // the held lock file; null in memory
  pid_t pid = 0;                          // the process that took the lock
};

// Takes the run's writer lock, then checks the head as check_writer_head
// does (releasing the lock again when that fails). A lock held by anyone else
// is Conflict "run {} already has a writer; release its session before resuming".
std::expected<RunLock, HarnessError> lock_run(const FrameStore& store, const frame::Cid& run,
                                              const std::optional<frame::Cid>& expected_head);

// Confirms that this process and this store own the run and that its head
// file names `expected_head` (absent: no head file may exist yet).
std::expected<void, HarnessError> check_writer_head(const FrameStore& store, const RunLock& lock,
                                                    const std::optional<frame::Cid>& expected_head);

// Checks the writer and head as above, makes the store's published files
// durable (FrameStore::sync_published), then replaces the head file with
// `new_head`: a synced temporary file renamed over it, the heads directory
// synced before and after. A failure before the rename leaves the old head file.
std::expected<void, HarnessError> rewrite_head(const FrameStore& store, const RunLock& lock,
                                               const std::optional<frame::Cid>& expected_head,
                                               const frame::Cid& new_head);

}  // namespace vorn::harness
