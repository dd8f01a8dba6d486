#pragma once
// When a selection of a session's messages is projected, a tool call and its
// result must stay together: the selection is closed over the tool
// correlation identifiers (the ids that tie a call to its result) that its
// messages share with generated material.

#include <map>
#include <set>
#include <span>
#include <string>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"

namespace vorn::harness {

// One message of the selection's candidates: its event and the tool
// correlation identifiers it carries.
struct ExchangeItem {
  std::set<std::string> ids;
  frame::Cid event;
};

// Grows `selected` until it is closed: every item whose event is of harness
// origin or has a depth other than 0, and which shares an identifier with the
// items already selected, is added, round after round, until a round adds
// nothing. `events` holds the session's admitted events, every item's among them.
void close_selection_over_exchanges(std::span<const ExchangeItem> items, frame::CidSet& selected,
                                    const std::map<frame::Cid, frame::EventNode>& events);

}  // namespace vorn::harness
