#pragma once
// What the re-read suites share: observed events, units elided from them with
// their elision events, and packets of such units, each journalled as a
// session's selection would journal them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "agent-frame/src/unit_rules.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/tests/session_fixtures.hpp"

namespace vorn::harness::testing {

// An operator observation of `text`, journalled; its event.
inline Cid observe(Session& session, std::string_view text) {
  auto event = session.admit_event(frame::Origin::operator_, frame::EventKind::observation(), byte_view(text), {}, {},
                                   0);
  EXPECT_TRUE(event) << outcome(event);
  EXPECT_EQ(outcome(session.append(journal::Observation{event->cid})), "success");
  return event->cid;
}

struct Elided {
  Cid unit;
  Cid event;  // the elision event standing for the unit
};

// Elides [start, end) of the observed `source`: the unit journalled, then its
// elision event.
inline Elided elide(Session& session, const Cid& source, std::uint64_t start, std::uint64_t end) {
  const frame::EventBody body = session.facts().events.at(source).payload;
  const std::string material = session.store().read_source_verified(body.payload).value();
  const frame::RawUnit unit =
      frame::mint_elision_unit(frame::DerivationOp::elide, byte_view(material), start, end, body.root).value();
  const Cid unit_cid = put_derivation_record(session.store(), unit.derivation()).value();
  EXPECT_EQ(outcome(session.append(journal::Unit{unit_cid})), "success");
  auto event = session.admit_event(body.origin, frame::EventKind::of_elision(unit_cid),
                                   byte_view(std::string_view(material).substr(start, end - start)), CidSet{source},
                                   CidSet{source}, body.depth);
  EXPECT_TRUE(event) << outcome(event);
  EXPECT_EQ(outcome(session.append(journal::Observation{event->cid})), "success");
  return {unit_cid, event->cid};
}

// A packet whose units elide the texts, each from an observation "<text>"
// (so every span starts at 1); journalled.
inline Cid packet_of(Session& session, const std::vector<std::string>& texts) {
  std::vector<Cid> units;
  std::vector<Cid> events;
  for (const std::string& text : texts) {
    const Elided elided = elide(session, observe(session, "<" + text + ">"), 1, 1 + text.size());
    units.push_back(elided.unit);
    events.push_back(elided.event);
  }
  auto packet = session.record_packet(std::move(units), std::move(events));
  EXPECT_TRUE(packet) << outcome(packet);
  return *packet;
}

}  // namespace vorn::harness::testing
