#pragma once
// What a session just decoded, checked or rendered under a CID, kept so the
// next reader of the same CID in the same session does not redo the work:
// the request rule replays the body the projection rule rendered a moment
// before, a reply names the request and projection just verified, and the
// records and sources the session built and stored (events, projections,
// requests, operator roots and their material) are verified right after
// without reading them back.
//
// A CID names its bytes for good, so what was derived from the bytes under a
// CID stays exact for as long as this process holds it. Only values this
// process derived are kept, never anything read from elsewhere (a restore
// starts with an empty memo and checks every record once). Each kind keeps
// its few most recent entries; the session empties the memo when it latches.

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/context_records.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"

namespace vorn::harness {

// The last few values kept by CID, the oldest replaced first.
template <class T>
class RecentByCid {
 public:
  std::shared_ptr<const T> find(const frame::Cid& cid) const {
    for (const auto& [key, value] : slots_)
      if (value && key == cid) return value;
    return nullptr;
  }
  void keep(const frame::Cid& cid, std::shared_ptr<const T> value) {
    slots_[next_] = {cid, std::move(value)};
    next_ = (next_ + 1) % slots_.size();
  }
  void clear() {
    slots_ = {};
    next_ = 0;
  }

 private:
  std::array<std::pair<frame::Cid, std::shared_ptr<const T>>, 4> slots_{};
  std::size_t next_ = 0;
};

// Larger sources are read again rather than held.
inline constexpr std::size_t kKeptSourceBytes = 64 * 1024;

struct RecordMemo {
  RecentByCid<Projection> projections;      // typed loads
  RecentByCid<RequestRecord> requests;      // typed loads
  RecentByCid<frame::EventNode> events;     // nodes the session built, admitted and stored
  RecentByCid<std::string> rendered;        // bodies rendered from a projection, by its CID
  RecentByCid<frame::RootEvent> roots;      // roots whose material was read and verified, or just stored
  RecentByCid<std::string> sources;         // sources of at most kKeptSourceBytes read and verified, or stored

  void clear() {
    projections.clear();
    requests.clear();
    events.clear();
    rendered.clear();
    roots.clear();
    sources.clear();
  }
};

// Stores what the session itself built and keeps it as the read that would
// follow. A put leaves exactly these bytes under the CID (it writes them, or
// finds the same bytes already there), and each record's writer writes every
// field, so the stored bytes decode back to this very value.
// Source bytes (kept when at most kKeptSourceBytes), as FrameStore::put_source.
std::expected<frame::Cid, HarnessError> put_kept_source(FrameStore& store, RecordMemo& memo,
                                                        std::span<const std::uint8_t> bytes);
// A projection and a request record, as put_projection_record and store_request_record.
std::expected<frame::Cid, HarnessError> put_kept_projection(FrameStore& store, RecordMemo& memo,
                                                            std::shared_ptr<const Projection> projection);
std::expected<frame::Cid, HarnessError> put_kept_request(FrameStore& store, RecordMemo& memo,
                                                         std::shared_ptr<const RequestRecord> request);
// A root event whose material the caller has just stored (put_root_record).
std::expected<frame::Cid, HarnessError> put_kept_root(FrameStore& store, RecordMemo& memo,
                                                      const frame::RootEvent& root);

// The typed loads, answered from the memo when it holds the CID and kept
// there otherwise. Failures are the loads' own and keep nothing.
std::expected<std::shared_ptr<const Projection>, HarnessError> load_projection(const FrameStore& store,
                                                                               RecordMemo& memo, const frame::Cid& cid);
std::expected<std::shared_ptr<const RequestRecord>, HarnessError> load_request_record(const FrameStore& store,
                                                                                      RecordMemo& memo,
                                                                                      const frame::Cid& cid);
std::expected<frame::EventNode, HarnessError> load_event_node(const FrameStore& store, RecordMemo& memo,
                                                              const frame::Cid& cid);
// The verified source bytes under `cid` (FrameStore::read_source_verified).
std::expected<std::shared_ptr<const std::string>, HarnessError> read_source_verified(const FrameStore& store,
                                                                                     RecordMemo* memo,
                                                                                     const frame::Cid& cid);
// The root event under `cid` with its material read and verified.
std::expected<std::shared_ptr<const frame::RootEvent>, HarnessError> load_checked_root(const FrameStore& store,
                                                                                       RecordMemo& memo,
                                                                                       const frame::Cid& cid);
// The body `projection`, stored under `cid`, renders to (render_projection).
std::expected<std::shared_ptr<const std::string>, HarnessError> render_projection(const FrameStore& store,
                                                                                  RecordMemo& memo,
                                                                                  const frame::Cid& cid,
                                                                                  const Projection& projection);

}  // namespace vorn::harness
