/*
 * Tests the verifier's rules for packet records and retrieval receipts by appending hand-built
 * records to live sessions and comparing the outcome text. Packet cases pair a stored packet
 * node's units, events and parents against three elided units and, when chained, an earlier
 * packet. Retrieval cases take the receipt a genuine re-read produced, change one part of its body
 * or parents, store it again and append it. A refused append leaves current_packet where it was
 * and marks the session's append as failed. A last test restores a journal of re-reads from disk
 * and expects the same facts.
 */
#include "agent-harness/src/verifier_retrieval_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/journal_verifier.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/retrieval_records.hpp"
#include "agent-harness/tests/retrieval_fixtures.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;

// A packet node of `units` under `parents`, stored.
Cid store_packet(Session& session, std::vector<Cid> units, CidSet parents) {
  // Only stores the node and returns its CID; nothing is journalled, so the verifier sees the node
  // only when a packet record names it.
  return put_packet_node(session.store(), frame::PacketNode{frame::Packet{std::move(units)}, std::move(parents)})
      .value();
}

TEST(PacketRule, PacketsMustCloseOverTheirUnitsAndContinueTheChain) {
  // The em dash is literal UTF-8 here and must match the error text byte for byte.
  const std::string two_parents =
      "frame integrity: decoded packet has 2 parents: v0 mints a CHAIN, so a packet has zero parents (genesis) or "
      "exactly one. A node with several has no single `prior`, so it is neither genesis nor following — a third "
      "state no constructor can mint and no forensic reader can name.";
  // Most malformed packets share this one message, so the cases are told apart only by name.
  const std::string incomplete = "frame integrity: packet closure is incomplete";
  // Each appends one packet record in a session holding three elided units
  // (none of them in a packet yet) and, when `chained`, one earlier packet.
  struct Case {
    const char* name;
    bool chained;
    // Gets the session, the three elided units in order, and the earlier packet, present only when
    // `chained` is set.
    std::function<journal::Packet(Session&, const std::vector<Elided>&, const std::optional<Cid>&)> make;
    std::string failure;
  };
  const Case cases[] = {
      {"two parents", true,
       [](Session& s, const std::vector<Elided>& e, const std::optional<Cid>& prior) {
         // Naming both the prior packet and the run makes two parents; decoding refuses this
         // before closure is checked.
         return journal::Packet{store_packet(s, {e[0].unit}, {*prior, s.run()}), {e[0].event}};
       },
       two_parents},
      {"first packet with a parent", false,
       [](Session& s, const std::vector<Elided>& e, const std::optional<Cid>&) {
         // A first packet must have no parent, so naming the run breaks closure.
         return journal::Packet{store_packet(s, {e[0].unit}, {s.run()}), {e[0].event}};
       },
       incomplete},
      {"second packet without one", true,
       [](Session& s, const std::vector<Elided>& e, const std::optional<Cid>&) {
         // A second packet has to continue the chain from the prior one, so an empty parent set
         // breaks closure.
         return journal::Packet{store_packet(s, {e[0].unit}, {}), {e[0].event}};
       },
       incomplete},
      {"one event short", false,
       [](Session& s, const std::vector<Elided>& e, const std::optional<Cid>&) {
         // Two units but only one event: every unit needs its eliding event listed.
         return journal::Packet{store_packet(s, {e[0].unit, e[1].unit}, {}), {e[0].event}};
       },
       incomplete},
      {"second event elides another unit", false,
       [](Session& s, const std::vector<Elided>& e, const std::optional<Cid>&) {
         // e[2]'s event elides a unit that is not in this packet.
         return journal::Packet{store_packet(s, {e[0].unit, e[1].unit}, {}), {e[0].event, e[2].event}};
       },
       incomplete},
      {"a unit never journalled", false,
       [](Session& s, const std::vector<Elided>& e, const std::optional<Cid>&) {
         return journal::Packet{store_packet(s, {record_cid("unit")}, {}), {e[0].event}};
       },
       incomplete},
      {"well formed", true,
       [](Session& s, const std::vector<Elided>& e, const std::optional<Cid>& prior) {
         // The units need not follow the order in which they were elided, and the one parent is
         // the current packet.
         return journal::Packet{store_packet(s, {e[2].unit, e[0].unit}, {*prior}), {e[2].event, e[0].event}};
       },
       "success"},
  };
  for (const Case& c : cases) {
    Session session = fresh_session();
    // The earlier packet is made before the observation, so in chained cases it is the current
    // packet when the record arrives.
    const std::optional<Cid> prior =
        c.chained ? std::optional<Cid>(packet_of(session, {"earlier"})) : std::nullopt;
    const Cid source = observe(session, "0123456789");
    const std::vector<Elided> elided = {elide(session, source, 0, 2), elide(session, source, 2, 5),
                                        elide(session, source, 5, 9)};
    const journal::Packet record = c.make(session, elided, prior);
    EXPECT_EQ(outcome(session.append(record)), c.failure) << c.name;
    // On refusal current_packet stays at `prior`, which is empty in unchained cases; on success it
    // names the new packet.
    EXPECT_EQ(session.facts().current_packet, c.failure == "success" ? std::optional(record.packet) : prior)
        << c.name;
  }
}

// What a receipt may be made to say, against the genuine receipt of
// "0123456789" read at 4 for 3 bytes, 3 being the slice limit.
TEST(RetrievalRule, ReceiptsMustRecordAReadThatComesOutAgain) {
  const std::string range = "frame integrity: retrieval receipt declares an invalid or oversized range";
  const std::string differ = "frame integrity: retrieval range or retained bytes differ";
  const std::string provenance = "frame integrity: retrieval artifact provenance differs";
  struct Case {
    const char* name;
    std::function<void(Session&, RetrievalBody&, CidSet&)> change;  // the body and the node's parents
    std::string failure;
  };
  const auto payload_of = [](Session& s, std::string_view bytes) { return s.store().put_source(byte_view(bytes)).value(); };
  // The first part's event replaced by one admitted with these bytes and sources; the parents follow.
  const auto replace_part_event = [](Session& s, RetrievalBody& b, CidSet& parents, const frame::EventKind& kind,
                                     std::string_view bytes, const CidSet& sources) {
    // The bytes' sources serve as both the new event's parents and its sources; recomputing the
    // receipt's parents afterwards keeps the parent check passing, so only provenance is tested.
    b.parts[0].event = s.admit_event(frame::Origin::operator_, kind, byte_view(bytes), sources, sources, 0).value().cid;
    parents = retrieval_node_parents(b);
  };
  // The genuine read covers [4, 7) of 10 bytes, "456": {5, 4} runs backwards, {4, 11} passes the
  // total, and {4, 8} asks for 4 bytes against a limit of 3.
  const Case cases[] = {
      {"start after end", [](Session&, RetrievalBody& b, CidSet&) { b.span = {5, 4}; }, range},
      {"end beyond total", [](Session&, RetrievalBody& b, CidSet&) { b.span = {4, 11}; }, range},
      {"one byte over the slice limit", [](Session&, RetrievalBody& b, CidSet&) { b.span = {4, 8}; }, range},
      {"retained bytes off by one", [&](Session& s, RetrievalBody& b, CidSet&) { b.payload = payload_of(s, "457"); },
       differ},
      {"another total", [](Session&, RetrievalBody& b, CidSet&) { b.total = 11; }, differ},
      {"no parts",
       [](Session&, RetrievalBody& b, CidSet& parents) {
         b.parts.clear();
         // The parents are recomputed for the empty part list, so only the range-and-bytes check
         // can object.
         parents = retrieval_node_parents(b);
       },
       differ},
      {"an extra parent", [](Session& s, RetrievalBody&, CidSet& parents) { parents.insert(s.run()); },
       "frame integrity: retrieval receipt parents differ from followed pointer"},
      {"the parts' events alone as parents",
       [](Session&, RetrievalBody& b, CidSet& parents) { parents = {b.parts[0].event}; },
       "frame integrity: retrieval receipt parents differ from followed pointer"},
      {"a part whose event is an observation",
       [&](Session& s, RetrievalBody& b, CidSet& parents) {
         replace_part_event(s, b, parents, frame::EventKind::observation(), "456", {});
       },
       provenance},
      {"a retrieval event drawn from another source",
       [&](Session& s, RetrievalBody& b, CidSet& parents) {
         replace_part_event(s, b, parents, frame::EventKind::retrieval(), "456", {observe(s, "456")});
       },
       provenance},
      {"a part span other than the one read",
       [&](Session& s, RetrievalBody& b, CidSet& parents) {
         b.parts[0].span = {4, 6};
         replace_part_event(s, b, parents, frame::EventKind::retrieval(), "456", {b.parts[0].source});
       },
       provenance},
      {"a retrieval event of the part's source holding other bytes",
       [&](Session& s, RetrievalBody& b, CidSet& parents) {
         replace_part_event(s, b, parents, frame::EventKind::retrieval(), "457", {b.parts[0].source});
       },
       provenance},
      {"the genuine receipt again, one journal position later", [](Session&, RetrievalBody&, CidSet&) {},
       "frame integrity: event occurrence differs from its journal position"},
  };
  SessionConfig config;
  // The slice limit that makes the 4-byte span one over and the genuine 3-byte read just fit.
  config.max_slice_bytes = 3;
  for (const Case& c : cases) {
    Session session = fresh_session(config);
    const Cid event = observe(session, "0123456789");
    // Reads up to 3 bytes from offset 4 of the observation; the page names the receipt it
    // journalled under "retrieval" as CID text.
    const json::Value page = session.re_read(text_of(event), 4, 3).value();
    const Cid genuine = frame::parse_profile_cid(page.as_object().find("retrieval")->as_string()).value();
    // Loads body and parents apart so each case can edit them before they are encoded again.
    RetrievalNode node = load_retrieval_body(session.store(), genuine).value();
    c.change(session, node.payload, node.parents);
    const Cid receipt = put_canonical_record(session.store(), encode_retrieval_node(node)).value();
    // The re-read has already journalled the genuine receipt, so appending it unchanged sets it
    // one position later, and the occurrence check refuses it.
    EXPECT_EQ(outcome(session.append(journal::Retrieval{receipt})), c.failure) << c.name;
    // The refusal latches the session; no case here is expected to succeed.
    EXPECT_EQ(session.append_failed(), c.failure != "success") << c.name;
  }
}

TEST(RetrievalRule, ARestoredJournalOfReReadsBuildsTheSameFacts) {
  vorn::testing::ScratchDir scratch;
  const std::string directory = scratch.path("store");
  JournalFacts written;
  Cid head;
  {
    // A directory store survives the session leaving this scope, which lets Session::restore read
    // the journal back from the saved head.
    Session session = Session::create(open_store_directory(directory, SessionConfig{}.max_record_bytes).value(), {})
                          .value();
    const Cid event = observe(session, "0123456789");
    const Cid packet = packet_of(session, {"ab", "cde"});
    for (const auto& [pointer, offset, max_bytes] :
         {std::tuple{event, 4u, 3u}, std::tuple{packet, 0u, 4u}, std::tuple{packet, 2u, 16384u}})
      ASSERT_EQ(outcome(session.re_read(text_of(pointer), offset, max_bytes)), "success");
    written = session.facts();
    head = session.head();
  }
  // Restoring replays the journal from `head`, so the facts below are rebuilt by verification
  // rather than copied.
  const Session restored = Session::restore(directory, head, "local-session").value();
  const JournalFacts& facts = restored.facts();
  EXPECT_EQ(facts.events, written.events);
  EXPECT_EQ(facts.units, written.units);
  EXPECT_EQ(facts.packets, written.packets);
  EXPECT_EQ(facts.packet_events, written.packet_events);
  EXPECT_EQ(facts.current_packet, written.current_packet);
  EXPECT_EQ(facts.retrieval_receipts, written.retrieval_receipts);
  // One receipt for each of the three re-reads.
  EXPECT_EQ(facts.retrieval_receipts.size(), 3u);
}

}  // namespace
}  // namespace vorn::harness
