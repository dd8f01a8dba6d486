#pragma once
// When a selection of a session's messages is projected, a tool call and its
// result must stay together: the selection is closed over the tool
// correlation identifiers (the ids that tie a call to its result) that its
// messages share with other material.
//
// The closure is computed once per message list: the ids that some joining
// item carries together fall into one group (a union-find over the ids), and
// a selection reaches every joining item whose ids lie in a group that the
// selection's own ids touch. That is exactly what adding sharing items round
// after round until a round adds nothing gives, in time near linear in the
// number of ids.

#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/cid_table.hpp"
#include "platform/text/keyed_hash.hpp"

namespace vorn::harness {

// One message of the selection's candidates: its event and the tool
// correlation identifiers it carries.
struct ExchangeItem {
  std::set<std::string> ids;
  frame::Cid event;
};

class ExchangeGroups {
 public:
  // `items` must outlive the groups. `joins[i]` tells whether item i may be drawn into a selection by the ids
  // it shares; the two lists are indexed alike.
  ExchangeGroups(std::span<const ExchangeItem> items, const std::vector<bool>& joins);

  // The positions of the seeds and of every joining item reached from them,
  // ascending.
  std::vector<std::size_t> reach(std::span<const std::size_t> seeds) const;

 private:
  std::size_t find(std::size_t id) const;

  std::span<const ExchangeItem> items_;
  std::unordered_map<std::string_view, std::size_t, text::ProcessKeyedHash> id_index_;  // views into the items' ids
  mutable std::vector<std::size_t> parent_;
  std::vector<std::vector<std::size_t>> members_;  // by group root: joining items, ascending
};

// Grows `selected` until it is closed: every item whose event is of harness
// origin or has a depth other than 0, and which shares an identifier with the
// items already selected, is added, and so on from what it adds. `events`
// holds the session's admitted events, every item's among them.
void close_selection_over_exchanges(std::span<const ExchangeItem> items, frame::CidSet& selected,
                                    const CidTable<frame::EventNode>& events);

}  // namespace vorn::harness
