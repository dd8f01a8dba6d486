#pragma once
// The store of a harness run: canonical record nodes named by their dag-cbor
// CID, raw source bytes named by their raw CID, and (in run_lock.hpp) one head
// file and one lock file per run. It takes one of two forms:
//   directory  one flat directory on an Env, shared between processes:
//                <root>/<cid>.cbor   a record node
//                <root>/<cid>        source bytes
//                <root>/heads/<run>  the run's head CID text and a line feed
//                <root>/locks/<run>  the run's lock file (empty)
//              Content-addressed files are written once through a synced
//              temporary file and never replaced (store_file.hpp). Their
//              names become durable together: the store syncs its directory
//              once for all it published (sync_published), and a head is only
//              written after that (run_lock.hpp), so everything a head names
//              is durable before it. Opening the directory removes the
//              temporary files of writers that died mid-write; heads/ and
//              locks/ are never used through a symbolic link.
//   memory     two tables private to the store (cid_table.hpp), gone with it; there are
//              no head or lock files. Nothing outside the store can change
//              their bytes, so a node whose CID the store saw computed from
//              its bytes, and every source, is not hashed again when read.
// Every file name is the text form of a CID the store was given as a value,
// never text from outside. Every read is bounded (by max_record_bytes, by 256
// bytes for head files) before anything is allocated. The store has no lock
// of its own: one session uses it from one thread at a time. The Env of a
// directory store must outlive it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/store_error.hpp"
#include "agent-harness/src/cid_table.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "platform/fs/env.hpp"
#include "platform/fs/posix_env.hpp"

namespace vorn::harness {

class FrameStore;

// How the CID handed to put_record_node came about: `hashed` when the caller
// has just computed it from these very bytes, `given` for anything else.
enum class Naming : std::uint8_t { given, hashed };

using frame::CidHash;

// The directory form at `path`, created with its missing parents; its root is
// the canonical absolute path. A limit of 0 fails with Budget "record bytes
// limit must be positive" before the file system is touched. Temporary files
// whose writers are gone are removed (remove_abandoned_store_files).
std::expected<FrameStore, HarnessError> open_store_directory(const std::string& path, std::uint64_t max_record_bytes,
                                                             fs::Env& env = fs::posix_env());
// The memory form, under the same limit rule.
std::expected<FrameStore, HarnessError> open_store_memory(std::uint64_t max_record_bytes);

class FrameStore {
  // Only the two openers can make one; they build it in place inside their
  // result, with no temporary store to move from.
  struct OpenKey {
    explicit OpenKey() = default;
  };

 public:
  FrameStore(OpenKey, std::optional<std::string> root, std::uint64_t max_record_bytes, fs::Env* env)
      : root_(std::move(root)), max_record_bytes_(max_record_bytes), env_(env) {}
  FrameStore(FrameStore&&) noexcept = default;
  FrameStore& operator=(FrameStore&&) noexcept = default;

  bool is_directory() const { return root_.has_value(); }
  // The canonical absolute directory; absent in memory.
  const std::optional<std::string>& root() const { return root_; }
  std::uint64_t max_record_bytes() const { return max_record_bytes_; }
  // The file system of the directory form.
  fs::Env& env() const { return *env_; }

  // Stores a record node the caller has checked canonical and named. Bytes
  // over the limit fail as a backend failure during insert ("record bytes
  // exceed limit {}"); so does any file failure, carrying that failure's
  // display. Equal bytes stored before are success; different bytes under
  // the CID are a collision in memory and the file's failure on disk.
  std::expected<void, frame::StoreError> put_record_node(std::span<const std::uint8_t> bytes,
                                                         const frame::Cid& cid, Naming naming = Naming::given);
  // The same, keeping the given bytes themselves in memory rather than a copy.
  std::expected<void, frame::StoreError> put_record_node(std::vector<std::uint8_t>&& bytes, const frame::Cid& cid,
                                                         Naming naming = Naming::given);
  // The stored node bytes, unverified: "node not found" when absent, a
  // backend failure during get for any other file failure.
  std::expected<std::string, frame::StoreError> read_record_file(const frame::Cid& cid) const;
  // The stored node bytes once their BLAKE3 digest, as a dag-cbor CID, equals
  // `cid`; otherwise the content-verification CodecError naming both CIDs.
  std::expected<std::string, frame::StoreError> read_record_checked(const frame::Cid& cid) const;
  // The same check, without a copy: the bytes are viewed in the store itself
  // in memory (valid until the store next changes) and read into `buffer` on
  // disk.
  std::expected<std::span<const std::uint8_t>, frame::StoreError> read_record_checked(const frame::Cid& cid,
                                                                                      std::string& buffer) const;

  // Makes the names of every file published since the last call durable (one
  // sync of the directory); a name found already in place counts too, since
  // its writer may not have synced it yet. Nothing to do in memory. A failure
  // is Storage "{root}: {cause}" and leaves the names pending.
  std::expected<void, HarnessError> sync_published() const;

  // Stores source bytes and gives their raw CID. Budget when over the limit.
  std::expected<frame::Cid, HarnessError> put_source(std::span<const std::uint8_t> bytes);
  // The length of a stored source, without reading it.
  std::expected<std::uint64_t, HarnessError> source_length(const frame::Cid& cid) const;
  // The stored source once its digest, as a raw CID, equals `cid`; otherwise
  // Integrity "source substituted: {}".
  std::expected<std::string, HarnessError> read_source_verified(const frame::Cid& cid) const;

  // The places of the directory form (the store must be one).
  std::string record_path(const frame::Cid& cid) const;
  std::string source_path(const frame::Cid& cid) const;
  std::string heads_directory() const;
  std::string locks_directory() const;
  std::string head_path(const frame::Cid& run) const;

 private:
  friend std::expected<FrameStore, HarnessError> open_store_directory(const std::string& path,
                                                                      std::uint64_t max_record_bytes, fs::Env& env);
  friend std::expected<FrameStore, HarnessError> open_store_memory(std::uint64_t max_record_bytes);

  struct MemoryNode {
    std::vector<std::uint8_t> bytes;
    bool named_by_digest = false;  // stored under the CID of these bytes, as put_record_node was told
  };

  std::optional<std::string> root_;
  CidTable<MemoryNode> records_;   // memory form only
  CidTable<std::string> sources_;  // memory form only
  std::uint64_t max_record_bytes_;
  fs::Env* env_;                    // directory form only
  mutable bool unpublished_ = false;  // names written since the directory was last synced
};

}  // namespace vorn::harness
