// The tool-exchange closure of a 10,000-message catalog: a seed selection
// closed over the correlation ids it shares with harness material, computed
// round after round until a round adds nothing (the former way, kept here
// for comparison) and with the union-find of selection_closure.
//   selection_closure_bench MESSAGES CHAIN ROUNDS
// Every fourth message is a harness notice that ties one tool exchange to
// the next, CHAIN exchanges in a row; the seed is the first tool call.
// Prints one line per round: "<rounds seconds> <union-find seconds> <closed size>".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/selection_closure.hpp"

namespace {

using namespace vorn;
using Clock = std::chrono::steady_clock;

// The closure as rounds: gather the ids of the selection, add every joining
// item that shares one, repeat until nothing is added.
void close_by_rounds(std::span<const harness::ExchangeItem> items, frame::CidSet& selected,
                     const harness::CidTable<frame::EventNode>& events) {
  for (;;) {
    const std::size_t before = selected.size();
    std::set<std::string> shared;
    for (const harness::ExchangeItem& item : items)
      if (selected.contains(item.event)) shared.insert(item.ids.begin(), item.ids.end());
    if (shared.empty()) return;
    for (const harness::ExchangeItem& item : items) {
      const frame::EventBody& body = events.at(item.event).payload;
      if (body.origin != frame::Origin::harness && body.depth == 0) continue;
      for (const std::string& id : item.ids)
        if (shared.contains(id)) {
          selected.insert(item.event);
          break;
        }
    }
    if (selected.size() == before) return;
  }
}

std::string call_id(std::size_t exchange) { return "call-" + std::to_string(exchange); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: selection_closure_bench MESSAGES CHAIN ROUNDS\n");
    return 2;
  }
  const std::size_t messages = std::strtoull(argv[1], nullptr, 10);
  const std::size_t chain = std::strtoull(argv[2], nullptr, 10);
  const int rounds = std::atoi(argv[3]);

  std::vector<harness::ExchangeItem> items;
  harness::CidTable<frame::EventNode> events;
  for (std::size_t i = 0; i < messages; ++i) {
    const std::size_t exchange = i / 4;
    frame::EventNode node;
    node.payload.seq = i;
    harness::ExchangeItem item;
    switch (i % 4) {
      case 0: node.payload.origin = frame::Origin::operator_; break;
      case 1: node.payload.origin = frame::Origin::model; item.ids = {call_id(exchange)}; break;
      case 2: node.payload.origin = frame::Origin::tool; item.ids = {call_id(exchange)}; break;
      default:
        node.payload.origin = frame::Origin::harness;
        item.ids = {call_id(exchange)};
        if ((exchange + 1) % chain != 0) item.ids.insert(call_id(exchange + 1));
    }
    item.event = frame::event_cid(node);
    events.try_emplace(item.event, node);
    items.push_back(std::move(item));
  }

  for (int round = 0; round < rounds; ++round) {
    frame::CidSet by_rounds{items.at(1).event};
    const auto t0 = Clock::now();
    close_by_rounds(items, by_rounds, events);
    const auto t1 = Clock::now();
    frame::CidSet by_groups{items.at(1).event};
    harness::close_selection_over_exchanges(items, by_groups, events);
    const auto t2 = Clock::now();
    if (by_rounds != by_groups) {
      std::fprintf(stderr, "closures differ: %zu and %zu\n", by_rounds.size(), by_groups.size());
      return 1;
    }
    std::printf("%.6f %.6f %zu\n", std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count(), by_groups.size());
  }
  return 0;
}
