#include "agent-harness/src/record_memo.hpp"

#include "agent-harness/src/session.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

template <class T>
using Kept = std::expected<std::shared_ptr<const T>, HarnessError>;

// The memo's value for `cid`, or the load's, which is then kept.
template <class T, class Load>
Kept<T> remembered(RecentByCid<T>& recent, const frame::Cid& cid, Load load) {
  if (auto found = recent.find(cid)) return found;
  auto loaded = load();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto value = std::make_shared<const T>(std::move(*loaded));
  recent.keep(cid, value);
  return value;
}

}  // namespace

Kept<Projection> load_projection(const FrameStore& store, RecordMemo& memo, const frame::Cid& cid) {
  return remembered(memo.projections, cid, [&] { return load_projection(store, cid); });
}

Kept<RequestRecord> load_request_record(const FrameStore& store, RecordMemo& memo, const frame::Cid& cid) {
  return remembered(memo.requests, cid, [&] { return load_request_record(store, cid); });
}

std::expected<frame::EventNode, HarnessError> load_event_node(const FrameStore& store, RecordMemo& memo,
                                                              const frame::Cid& cid) {
  if (auto found = memo.events.find(cid)) return *found;
  return load_event_node(store, cid);
}

Kept<std::string> read_source_verified(const FrameStore& store, RecordMemo* memo, const frame::Cid& cid) {
  if (memo)
    if (auto found = memo->sources.find(cid)) return found;
  auto bytes = store.read_source_verified(cid);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto value = std::make_shared<const std::string>(std::move(*bytes));
  if (memo && value->size() <= kKeptSourceBytes) memo->sources.keep(cid, value);
  return value;
}

Kept<frame::RootEvent> load_checked_root(const FrameStore& store, RecordMemo& memo, const frame::Cid& cid) {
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
  return remembered(memo.rendered, cid, [&] { return render_projection(projection, store, &memo); });
}

}  // namespace vorn::harness
