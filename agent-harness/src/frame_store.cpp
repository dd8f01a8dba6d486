/*
 * Stores dag-cbor record nodes and raw source bytes by CID, either as files under a resolved root
 * directory or in two in-memory maps; root_ decides which. On disk a record is named "<cid>.cbor"
 * and a source by its bare CID text, and each write sets unpublished_ until sync_published flushes
 * the directory. Reads re-hash bytes against the CID asked for, except in-memory sources and
 * in-memory records stored as hashed. Every record and source is bounded by max_record_bytes,
 * which must be positive.
 */
#include "agent-harness/src/frame_store.hpp"

#include <fmt/format.h>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/store_file.hpp"
#include "platform/fs/path.hpp"

namespace vorn::harness {
namespace {

using frame::Cid;
using frame::StoreError;
using frame::StoreOp;

std::string limit_text(std::uint64_t limit) { return fmt::format("record bytes exceed limit {}", limit); }

// A limit of zero is refused as Budget when the store is opened.
std::expected<void, HarnessError> check_limit(std::uint64_t max_record_bytes) {
  if (max_record_bytes == 0) return std::unexpected(HarnessError::budget("record bytes limit must be positive"));
  return {};
}

// Whether `cid` is the profile CID of `codec` over exactly `bytes`.
bool names_bytes(const Cid& cid, std::uint64_t codec, std::string_view bytes) {
  // The CID is recomputed from the bytes and compared, so substituted bytes are caught whatever
  // their length.
  return cid == frame::profile_cid(codec, byte_view(bytes));
}

// Node bytes read under `cid` must hash to it.
std::expected<std::span<const std::uint8_t>, StoreError> verified_node(const Cid& cid,
                                                                       std::span<const std::uint8_t> bytes) {
  // On a mismatch, the error carries both the requested and the computed CID texts.
  const Cid computed = frame::profile_cid(frame::kDagCborCodec, bytes);
  if (cid == computed) return bytes;
  return std::unexpected(StoreError::codec_error(
      frame::CodecError::content_verification(frame::cid_text(cid), frame::cid_text(computed))));
}

}  // namespace

// Rejects the limit before touching the filesystem, creates the directory, and resolves its real
// path so that every later path is joined onto one canonical root. It then removes abandoned store
// files under that root and its heads directory before returning the store.
std::expected<FrameStore, HarnessError> open_store_directory(const std::string& path, std::uint64_t max_record_bytes,
                                                             fs::Env& env) {
  if (auto limit = check_limit(max_record_bytes); !limit) return std::unexpected(limit.error());
  if (auto created = env.create_directories(path, 0777); !created) {
    return std::unexpected(HarnessError::storage(created.error().display()));
  }
  auto root = env.real_path(path);
  if (!root) return std::unexpected(HarnessError::storage(root.error().display()));
  std::expected<FrameStore, HarnessError> store(std::in_place, FrameStore::OpenKey(), std::move(*root),
                                                max_record_bytes, &env);
  remove_abandoned_store_files(env, *store->root(), store->heads_directory());
  return store;
}

// With no root and no env, every operation uses the maps. unpublished_ is only set on the
// directory paths, so sync_published never reaches the null env.
std::expected<FrameStore, HarnessError> open_store_memory(std::uint64_t max_record_bytes) {
  if (auto limit = check_limit(max_record_bytes); !limit) return std::unexpected(limit.error());
  return std::expected<FrameStore, HarnessError>(std::in_place, FrameStore::OpenKey(), std::nullopt, max_record_bytes,
                                                 nullptr);
}

// These path builders dereference root_, so they are only called in directory mode.
std::string FrameStore::record_path(const Cid& cid) const {
  return fs::join_path(*root_, frame::cid_text(cid) + ".cbor");
}
std::string FrameStore::source_path(const Cid& cid) const { return fs::join_path(*root_, frame::cid_text(cid)); }
std::string FrameStore::heads_directory() const { return fs::join_path(*root_, "heads"); }
std::string FrameStore::locks_directory() const { return fs::join_path(*root_, "locks"); }
std::string FrameStore::head_path(const Cid& run) const {
  return fs::join_path(heads_directory(), frame::cid_text(run));
}

// The size limit is checked before anything else, so an oversized record is refused in both modes.
// In memory mode the bytes are copied and passed to the vector overload. In directory mode the
// file is written, naming is not used, and unpublished_ marks the directory for the next sync.
std::expected<void, StoreError> FrameStore::put_record_node(std::span<const std::uint8_t> bytes, const Cid& cid,
                                                            Naming naming) {
  if (bytes.size() > max_record_bytes_) {
    return std::unexpected(StoreError::backend(StoreOp::Insert, limit_text(max_record_bytes_)));
  }
  if (!root_) return put_record_node(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), cid, naming);
  if (auto written = write_store_file(*env_, record_path(cid), char_view(bytes), max_record_bytes_); !written) {
    return std::unexpected(StoreError::backend(StoreOp::Insert, written.error().display()));
  }
  unpublished_ = true;
  return {};
}

std::expected<void, StoreError> FrameStore::put_record_node(std::vector<std::uint8_t>&& bytes, const Cid& cid,
                                                            Naming naming) {
  // Directory mode and oversized records go back to the span overload. This cannot loop: with no
  // root, the span overload either refuses an oversized record or returns here with one that fits.
  if (root_ || bytes.size() > max_record_bytes_) return put_record_node(std::span<const std::uint8_t>(bytes), cid, naming);
  const bool hashed = naming == Naming::hashed;
  // try_emplace leaves `bytes` alone when the CID is taken, so they can still be compared.
  const auto [slot, inserted] = records_.try_emplace(cid, std::move(bytes), hashed);
  if (inserted) return {};
  // The same bytes under a taken CID are accepted as a duplicate; different bytes are a collision.
  // named_by_digest only ever turns on, so once any write has named a record by its digest, later
  // reads skip re-hashing it.
  if (slot->bytes != bytes) return std::unexpected(StoreError::collision(cid));
  slot->named_by_digest = slot->named_by_digest || hashed;
  return {};
}

// A missing file maps to not_found, so callers see the same error in both modes; any other read
// failure is a Get backend error.
std::expected<std::string, StoreError> FrameStore::read_record_file(const Cid& cid) const {
  if (!root_) {
    const auto* found = records_.find(cid);
    if (!found) return std::unexpected(StoreError::not_found(cid));
    return std::string(char_view(found->second.bytes));
  }
  auto bytes = read_store_file(*env_, record_path(cid), max_record_bytes_);
  if (!bytes) {
    if (is_not_found(bytes.error())) return std::unexpected(StoreError::not_found(cid));
    return std::unexpected(StoreError::backend(StoreOp::Get, store_read_error_text(bytes.error(), max_record_bytes_)));
  }
  return std::move(*bytes);
}

// In directory mode the bytes come back in the buffer filled by the overload below. In memory mode
// they are copied out of the map.
std::expected<std::string, StoreError> FrameStore::read_record_checked(const Cid& cid) const {
  std::string buffer;
  auto bytes = read_record_checked(cid, buffer);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!root_) return std::string(char_view(*bytes));
  return buffer;
}

// An in-memory record stored as hashed already had its CID computed from these bytes, so it is
// returned without re-hashing. Every other in-memory record, and every record read from a file, is
// verified.
std::expected<std::span<const std::uint8_t>, StoreError> FrameStore::read_record_checked(const Cid& cid,
                                                                                         std::string& buffer) const {
  if (!root_) {
    const auto* found = records_.find(cid);
    if (!found) return std::unexpected(StoreError::not_found(cid));
    const std::span<const std::uint8_t> bytes = found->second.bytes;
    return found->second.named_by_digest ? bytes : verified_node(cid, bytes);
  }
  auto read = read_record_file(cid);
  if (!read) return std::unexpected(std::move(read.error()));
  buffer = std::move(*read);
  return verified_node(cid, byte_view(buffer));
}

// The CID is computed here from the bytes as raw. In memory, the same bytes stored again return
// the same CID, while different bytes under a taken CID are an Integrity error.
std::expected<Cid, HarnessError> FrameStore::put_source(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > max_record_bytes_) return std::unexpected(HarnessError::budget(limit_text(max_record_bytes_)));
  const Cid cid = frame::cid_for_raw_bytes(bytes);
  if (!root_) {
    const auto [slot, inserted] = sources_.try_emplace(cid, char_view(bytes));
    if (!inserted && *slot != char_view(bytes)) {
      return std::unexpected(HarnessError::integrity(fmt::format("source collision: {}", cid)));
    }
    return cid;
  }
  if (auto written = write_store_file(*env_, source_path(cid), char_view(bytes), max_record_bytes_); !written) {
    return std::unexpected(std::move(written.error()));
  }
  unpublished_ = true;
  return cid;
}

// Does nothing unless something was written since the last successful sync. The flag is cleared
// only when the sync succeeds, so a failed sync is tried again on the next call.
std::expected<void, HarnessError> FrameStore::sync_published() const {
  if (!unpublished_) return {};
  if (auto synced = env_->sync_directory(*root_); !synced) {
    return std::unexpected(HarnessError::storage(fmt::format("{}: {}", *root_, synced.error().display())));
  }
  unpublished_ = false;
  return {};
}

// In directory mode the length comes from the file's status, without reading its contents. A
// source longer than the limit is refused as Budget in both modes.
std::expected<std::uint64_t, HarnessError> FrameStore::source_length(const Cid& cid) const {
  std::uint64_t length = 0;
  if (!root_) {
    const auto* found = sources_.find(cid);
    if (!found) return std::unexpected(HarnessError::storage(fmt::format("source absent: {}", cid)));
    length = found->second.size();
  } else {
    const auto status = env_->status(source_path(cid));
    if (!status) return std::unexpected(HarnessError::storage(status.error().display()));
    length = status->size;
  }
  if (length > max_record_bytes_) return std::unexpected(HarnessError::budget(limit_text(max_record_bytes_)));
  return length;
}

// In directory mode the file is re-hashed under the raw codec; bytes that do not match the CID are
// reported as "source substituted" (Integrity), while a read failure is reported as Storage.
std::expected<std::string, HarnessError> FrameStore::read_source_verified(const Cid& cid) const {
  if (!root_) {
    // Only put_source fills the map, under the digest it computed.
    const auto* found = sources_.find(cid);
    if (!found) return std::unexpected(HarnessError::storage(fmt::format("source absent: {}", cid)));
    return found->second;
  }
  auto bytes = read_store_file(*env_, source_path(cid), max_record_bytes_);
  if (!bytes) return std::unexpected(HarnessError::storage(store_read_error_text(bytes.error(), max_record_bytes_)));
  if (!names_bytes(cid, frame::kRawCodec, *bytes)) {
    return std::unexpected(HarnessError::integrity(fmt::format("source substituted: {}", cid)));
  }
  return std::move(*bytes);
}

}  // namespace vorn::harness
