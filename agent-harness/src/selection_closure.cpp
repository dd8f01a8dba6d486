/*
 * Closes a selection of messages over shared tool correlation ids, using a union-find. The
 * ExchangeGroups constructor numbers each distinct id, merges the ids of every joining item into
 * one group, and then files joining items under their group root. reach gathers the groups touched
 * by the seeds' ids and returns the seeds plus those groups' members.
 * close_selection_over_exchanges works out which items join and which are seeds, then inserts
 * every reached item's event.
 */
#include "agent-harness/src/selection_closure.hpp"

#include <algorithm>
#include <numeric>

namespace vorn::harness {

ExchangeGroups::ExchangeGroups(std::span<const ExchangeItem> items, const std::vector<bool>& joins) : items_(items) {
  // If an id repeats, it keeps its first index.
  for (const ExchangeItem& item : items)
    for (const std::string& id : item.ids) id_index_.try_emplace(id, id_index_.size());
  // Each id is its own group at first.
  parent_.resize(id_index_.size());
  std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!joins[i] || items[i].ids.empty()) continue;
    // Every id of a joining item is hung under the root of its first id. No ranks are kept, so
    // find's path halving keeps the trees shallow.
    const std::size_t first = find(id_index_.find(*items[i].ids.begin())->second);
    for (const std::string& id : items[i].ids) parent_[find(id_index_.find(id)->second)] = first;
  }
  members_.resize(id_index_.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (joins[i] && !items[i].ids.empty()) members_[find(id_index_.find(*items[i].ids.begin())->second)].push_back(i);
}

std::size_t ExchangeGroups::find(std::size_t id) const {
  while (parent_[id] != id) {
    // Path halving rewrites parent_ during a const lookup, which is why parent_ is mutable.
    parent_[id] = parent_[parent_[id]];
    id = parent_[id];
  }
  return id;
}

std::vector<std::size_t> ExchangeGroups::reach(std::span<const std::size_t> seeds) const {
  std::set<std::size_t> groups;
  // A seed contributes its ids even when it does not join itself, so a non-joining seed can still
  // pull in joining items that share its ids.
  for (std::size_t seed : seeds)
    for (const std::string& id : items_[seed].ids) groups.insert(find(id_index_.find(id)->second));
  std::vector<std::size_t> reached(seeds.begin(), seeds.end());
  for (std::size_t group : groups) reached.insert(reached.end(), members_[group].begin(), members_[group].end());
  std::sort(reached.begin(), reached.end());
  reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
  return reached;
}

void close_selection_over_exchanges(std::span<const ExchangeItem> items, frame::CidSet& selected,
                                    const CidTable<frame::EventNode>& events) {
  std::vector<bool> joins(items.size(), false);
  std::vector<std::size_t> seeds;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (selected.contains(items[i].event)) seeds.push_back(i);
    const auto event = events.find(items[i].event);
    if (event == events.end()) continue;
    const frame::EventBody& body = event->second.payload;
    // An item whose event is unknown never joins, but it can still be a seed.
    joins[i] = body.origin == frame::Origin::harness || body.depth != 0;
  }
  const ExchangeGroups groups(items, joins);
  for (std::size_t i : groups.reach(seeds)) selected.insert(items[i].event);
}

}  // namespace vorn::harness
