#include "agent-harness/src/selection_closure.hpp"

#include <algorithm>

namespace vorn::harness {

void close_selection_over_exchanges(std::span<const ExchangeItem> items, frame::CidSet& selected,
                                    const std::map<frame::Cid, frame::EventNode>& events) {
  for (;;) {
    const std::size_t before = selected.size();
    std::set<std::string> shared;
    for (const ExchangeItem& item : items) {
      if (selected.contains(item.event)) shared.insert(item.ids.begin(), item.ids.end());
    }
    if (shared.empty()) return;
    std::vector<frame::Cid> taken;
    for (const ExchangeItem& item : items) {
      const auto event = events.find(item.event);
      if (event == events.end()) continue;
      const frame::EventBody& body = event->second.payload;
      if (body.origin != frame::Origin::harness && body.depth == 0) continue;
      const bool shares = std::any_of(item.ids.begin(), item.ids.end(),
                                      [&](const std::string& id) { return shared.contains(id); });
      if (shares) taken.push_back(item.event);
    }
    selected.insert(taken.begin(), taken.end());
    if (selected.size() == before) return;
  }
}

}  // namespace vorn::harness
