/*
 * Wraps the store's puts and typed loads with a RecordMemo. Each put_kept_* writes through
 * FrameStore and, only when the put succeeds, keeps the value it wrote under the returned CID.
 * Each memoised load checks that kind's four-slot ring first and runs the real load only on a
 * miss, keeping what it returns. Two helpers carry the pattern: remembered for reads and kept for
 * writes, so a failure never enters the memo. Sources above kKeptSourceBytes are stored or read
 * but never kept, and load_event_node only consults the events ring, keeping nothing on a miss.
 */
#include "agent-harness/src/record_memo.hpp"

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

template <class T>
using Kept = std::expected<std::shared_ptr<const T>, HarnessError>;

// The memo's value for `cid`, or the load's, which is then kept.
template <class T, class Load>
Kept<T> remembered(RecentByCid<T>& recent, const frame::Cid& cid, Load load) {
  // A hit returns the shared value itself, so callers of the same CID share one object and the
  // load is never called.
  if (auto found = recent.find(cid)) return found;
  auto loaded = load();
  // A failed load returns its error and leaves the ring untouched, so the next call for that CID
  // tries the load again.
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto value = std::make_shared<const T>(std::move(*loaded));
  // Keeping overwrites the slot after the last one written, so the fifth distinct CID pushes out
  // the first.
  recent.keep(cid, value);
  return value;
}

// Keeps `value` under the CID its put gave, when the put succeeded.
template <class T>
std::expected<frame::Cid, HarnessError> kept(RecentByCid<T>& recent, std::expected<frame::Cid, HarnessError> cid,
                                             std::shared_ptr<const T> value) {
  // A failed put keeps nothing and hands its error back unchanged.
  if (cid) recent.keep(*cid, std::move(value));
  return cid;
}

}  // namespace

std::expected<frame::Cid, HarnessError> put_kept_source(FrameStore& store, RecordMemo& memo,
                                                        std::span<const std::uint8_t> bytes) {
  auto cid = store.put_source(bytes);
  // Large sources are still stored and their CID returned; only the memo copy is skipped. For
  // example, 70000 bytes exceeds 65536 and is not kept.
  if (bytes.size() > kKeptSourceBytes) return cid;
  // The kept string is built from the bytes, so the memo does not depend on the caller's buffer
  // staying alive.
  return kept(memo.sources, std::move(cid), std::make_shared<const std::string>(char_view(bytes)));
}

std::expected<frame::Cid, HarnessError> put_kept_projection(FrameStore& store, RecordMemo& memo,
                                                            std::shared_ptr<const Projection> projection) {
  auto cid = put_projection_record(store, *projection);
  return kept(memo.projections, std::move(cid), std::move(projection));
}

std::expected<frame::Cid, HarnessError> put_kept_request(FrameStore& store, RecordMemo& memo,
                                                         std::shared_ptr<const RequestRecord> request) {
  auto cid = store_request_record(store, *request);
  return kept(memo.requests, std::move(cid), std::move(request));
}

std::expected<frame::Cid, HarnessError> put_kept_root(FrameStore& store, RecordMemo& memo,
                                                      const frame::RootEvent& root) {
  return kept(memo.roots, put_root_record(store, root), std::make_shared<const frame::RootEvent>(root));
}

Kept<Projection> load_projection(const FrameStore& store, RecordMemo& memo, const frame::Cid& cid) {
  // The lambda calls the overload of load_projection without a memo parameter, so this does not
  // recurse.
  return remembered(memo.projections, cid, [&] { return load_projection(store, cid); });
}

Kept<RequestRecord> load_request_record(const FrameStore& store, RecordMemo& memo, const frame::Cid& cid) {
  return remembered(memo.requests, cid, [&] { return load_request_record(store, cid); });
}

std::expected<frame::EventNode, HarnessError> load_event_node(const FrameStore& store, RecordMemo& memo,
                                                              const frame::Cid& cid) {
  // A miss falls through to the store-only load, and its result is not added to the ring.
  if (auto found = memo.events.find(cid)) return *found;
  return load_event_node(store, cid);
}

Kept<std::string> read_source_verified(const FrameStore& store, RecordMemo* memo, const frame::Cid& cid) {
  // With a null memo, this is the store's verified read wrapped in a shared pointer.
  if (memo)
    if (auto found = memo->sources.find(cid)) return found;
  auto bytes = store.read_source_verified(cid);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto value = std::make_shared<const std::string>(std::move(*bytes));
  // Only sources up to kKeptSourceBytes are kept, the same bound put_kept_source uses.
  if (memo && value->size() <= kKeptSourceBytes) memo->sources.keep(cid, value);
  return value;
}

Kept<frame::RootEvent> load_checked_root(const FrameStore& store, RecordMemo& memo, const frame::Cid& cid) {
  // The root is kept only after its content source also reads and verifies; if either step fails,
  // nothing is kept. The content read goes through the memo, so a small verified source is kept as
  // well.
  return remembered(memo.roots, cid, [&]() -> std::expected<frame::RootEvent, HarnessError> {
    auto root = load_root_event(store, cid);
    if (!root) return root;
    if (auto material = read_source_verified(store, &memo, root->content); !material)
      return std::unexpected(std::move(material.error()));
    return root;
  });
}

Kept<std::string> render_projection(const FrameStore& store, RecordMemo& memo, const frame::Cid& cid,
                                    const Projection& projection) {
  // The entry is keyed by the CID passed in, not by the projection, so the caller must pass the
  // CID the projection was loaded from. Passing &memo lets the renderer use the memo too.
  return remembered(memo.rendered, cid, [&] { return render_projection(projection, store, &memo); });
}

}  // namespace vorn::harness
