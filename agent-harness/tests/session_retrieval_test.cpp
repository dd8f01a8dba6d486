/*
 * Exercises Session::re_read, which turns a byte window of an event or a packet into a JSON page,
 * stores a retrieval receipt naming the sources it touched, mints a retrieval event, and charges
 * the turn's dereference and fetched-byte budgets. page_text masks the page's two CIDs so expected
 * pages can be written as literals, and receipt_of follows the page's "retrieval" CID back to the
 * stored receipt. ManualClock gives the elapsed-time budget a clock that advances by a fixed step
 * each time it is read. The tests cover windows, refusals, budgets, time limits, split UTF-8
 * characters and the chaining of packets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-harness/src/retrieval_records.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/tests/retrieval_fixtures.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;

// The page text with its two CIDs spelled out of the way.
std::string page_text(const json::Value& page) {
  // Works on a copy, so the caller's page keeps its real CIDs for the checks that follow.
  json::Value shown = page;
  shown.as_object().insert_or_assign("cid", "<cid>");
  shown.as_object().insert_or_assign("retrieval", "<receipt>");
  // Masking both fields makes the result comparable as a fixed string; the real "cid" is checked
  // on its own in PagesOfAnEvent.
  return compact_json(shown);
}

// The receipt a page names.
RetrievalNode receipt_of(const Session& session, const json::Value& page) {
  // Assumes the page has a "retrieval" field holding a profile CID; .value() fails the test if it
  // does not parse or the receipt cannot be loaded.
  const Cid receipt = frame::parse_profile_cid(page.as_object().find("retrieval")->as_string()).value();
  return load_retrieval_body(session.store(), receipt).value();
}

// Each elapsed() call advances the clock by one step and returns the new total, so with a 600 ms
// step the readings run 600, 1200, 1800 ms.
class ManualClock final : public SessionClock {
 public:
  explicit ManualClock(std::chrono::nanoseconds step) : step_(step) {}
  std::chrono::nanoseconds elapsed() const override { return now_ += step_; }

 private:
  std::chrono::nanoseconds step_;
  // Mutable because elapsed() is const yet must advance the clock.
  mutable std::chrono::nanoseconds now_{0};
};

// Three windows over a 10-byte event: 4+3 stops at 7 with next_offset 7 and complete false;
// 0+16384 is clipped to the 10 bytes, with next_offset null; offset 10 equals the length and
// yields an empty, complete page.
TEST(SessionReRead, PagesOfAnEvent) {
  const struct {
    std::uint64_t offset, max_bytes;
    const char* page;
  } cases[] = {
      {4, 3,
       R"({"bytes":[52,53,54],"cid":"<cid>","complete":false,"end":7,"next_offset":7,"offset":4,)"
       R"("retrieval":"<receipt>","text":"456","total_bytes":10})"},
      {0, 16384,
       R"({"bytes":[48,49,50,51,52,53,54,55,56,57],"cid":"<cid>","complete":true,"end":10,"next_offset":null,)"
       R"("offset":0,"retrieval":"<receipt>","text":"0123456789","total_bytes":10})"},
      {10, 5,
       R"({"bytes":[],"cid":"<cid>","complete":true,"end":10,"next_offset":null,"offset":10,)"
       R"("retrieval":"<receipt>","text":"","total_bytes":10})"},
  };
  for (const auto& c : cases) {
    Session session = fresh_session();
    const Cid event = observe(session, "0123456789");
    // Captured before the read, so the check below shows that each successful re_read adds exactly
    // one journal entry.
    const std::uint64_t length = session.journal_len();
    const auto page = session.re_read(text_of(event), c.offset, c.max_bytes);
    ASSERT_TRUE(page) << outcome(page);
    EXPECT_EQ(page_text(*page), c.page);
    EXPECT_EQ(page->as_object().find("cid")->as_string(), text_of(event));
    EXPECT_EQ(session.journal_len(), length + 1);
    // The whole source is charged, however small the slice.
    EXPECT_EQ(session.turn().fetched_bytes, 10u);
    EXPECT_EQ(session.turn().dereferences, 1u);

    const RetrievalNode receipt = receipt_of(session, *page);
    ASSERT_EQ(receipt.payload.parts.size(), 1u);
    const RetrievalPart& part = receipt.payload.parts[0];
    EXPECT_EQ(part.source, event);
    // The receipt's span is the half-open window [offset, end) the page reports, e.g. {4, 7} for
    // the first case.
    EXPECT_EQ(part.span, (frame::Span{c.offset, page->as_object().find("end")->as_unsigned()}));
    // The receipt names both the source it read and the retrieval event minted for the slice.
    EXPECT_EQ(receipt.parents, (CidSet{event, part.event}));
    // The slice became a retrieval event of the source, admitted with the record.
    const frame::EventBody& minted = session.facts().events.at(part.event).payload;
    EXPECT_EQ(minted.kind, frame::EventKind::retrieval());
    EXPECT_EQ(minted.sources, CidSet{event});
    // Receipts are indexed by the compact JSON of the unmasked page.
    EXPECT_EQ(session.facts().retrieval_receipts.at(compact_json(*page)), std::vector<Cid>{part.event});
  }
}

// The packet renders as "[ab,cde]", 8 bytes: brackets and commas belong to no unit, so offset 2
// with 3 bytes gives "b,c", touching unit 0 at {1,2} and unit 1 at {0,1} and charging both whole
// sources, 4 + 5 = 9. Offset 8 is the end and gives an empty page; offset 9 is past it and is
// refused.
TEST(SessionReRead, PagesOfAPacket) {
  const struct {
    std::vector<std::string> units;
    std::uint64_t offset, max_bytes;
    const char* text;                              // or the failure
    std::vector<std::pair<std::size_t, frame::Span>> parts;  // unit index, span within its material
    std::uint64_t fetched;  // whole sources "<ab>" and "<cde>", only those the window touches
  } cases[] = {
      {{"ab", "cde"}, 0, 4, "[ab,", {{0, {0, 2}}}, 4},
      {{"ab", "cde"}, 3, 5, ",cde]", {{1, {0, 3}}}, 5},
      {{"ab", "cde"}, 2, 3, "b,c", {{0, {1, 2}}, {1, {0, 1}}}, 9},
      {{"ab", "cde"}, 8, 4, "", {}, 0},
      {{"ab", "cde"}, 9, 1, "invalid proposal: retrieval offset exceeds packet", {}, 0},
      {{}, 0, 16384, "[]", {}, 0},
      {{}, 1, 1, "]", {}, 0},
  };
  for (const auto& c : cases) {
    Session session = fresh_session();
    const Cid packet = packet_of(session, c.units);
    const auto page = session.re_read(text_of(packet), c.offset, c.max_bytes);
    // A refused window must not latch the session.
    if (!page) {
      EXPECT_EQ(outcome(page), c.text);
      EXPECT_FALSE(session.append_failed());
      continue;
    }
    EXPECT_EQ(page->as_object().find("text")->as_string(), c.text);
    const RetrievalNode receipt = receipt_of(session, *page);
    // The packet's per-unit events, in unit order, so c.parts' unit index picks the expected
    // source.
    const std::vector<Cid>& elisions = session.facts().packet_events.at(packet);
    ASSERT_EQ(receipt.payload.parts.size(), c.parts.size()) << c.text;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(receipt.payload.parts[i].source, elisions[c.parts[i].first]) << c.text;
      EXPECT_EQ(receipt.payload.parts[i].span, c.parts[i].second) << c.text;
    }
    EXPECT_EQ(session.turn().fetched_bytes, c.fetched) << c.text;
    // A slice of brackets and commas alone still costs one dereference.
    EXPECT_EQ(session.turn().dereferences, std::max<std::size_t>(c.parts.size(), 1)) << c.text;
  }
}

// Each refusal (bad window size, CIDs outside the authorized closure, unparsable text) must leave
// the journal, the dereference count and the latch untouched, and a later valid read must still
// succeed.
TEST(SessionReRead, RefusalsLeaveTheSessionUsable) {
  Session session = fresh_session();
  const Cid event = observe(session, "0123456789");
  // Only the elided unit's CID is used, as one more CID the session must not serve.
  const Elided elided = elide(session, event, 2, 5);
  const std::uint64_t length = session.journal_len();
  const struct {
    std::string cid;
    std::uint64_t max_bytes;
    const char* failure;
  } cases[] = {
      {text_of(event), 0, "harness budget exhausted: retrieval bounds"},
      {text_of(event), 16385, "harness budget exhausted: retrieval bounds"},
      {text_of(elided.unit), 1, "frame access denied: CID absent from authorized session closure"},
      {text_of(session.head()), 1, "frame access denied: CID absent from authorized session closure"},
      {text_of(session.run()), 1, "frame access denied: CID absent from authorized session closure"},
      {"not a cid", 1, "frame integrity: "},
  };
  for (const auto& c : cases) {
    const auto page = session.re_read(c.cid, 0, c.max_bytes);
    // A prefix match, since the integrity message goes on with parse details.
    EXPECT_TRUE(outcome(page).starts_with(c.failure)) << outcome(page);
  }
  EXPECT_EQ(session.journal_len(), length);
  EXPECT_EQ(session.turn().dereferences, 0u);
  EXPECT_FALSE(session.append_failed());
  EXPECT_EQ(outcome(session.re_read(text_of(event), 0, 1)), "success");
}

// With default settings 32 reads succeed; the 33rd fails with the bounds message even for text
// that is not a CID, so the dereference budget is checked before parsing.
TEST(SessionReRead, TurnBudgets) {
  {  // Dereferences run out before anything is read.
    Session session = fresh_session();
    const Cid event = observe(session, "x");
    for (int i = 0; i < 32; ++i) ASSERT_EQ(outcome(session.re_read(text_of(event), 0, 1)), "success") << i;
    EXPECT_EQ(outcome(session.re_read("not a cid", 0, 1)), "harness budget exhausted: retrieval bounds");
  }
  {  // 100 bytes of fetch budget left, a 101-byte source.
    SessionConfig config;
    // The 10-byte read leaves 100 bytes; the 101-byte source is refused although only 1 byte is
    // asked for, since the whole source is charged.
    config.max_fetched_bytes = 110;
    Session session = fresh_session(config);
    const Cid small = observe(session, std::string(10, 's'));
    const Cid large = observe(session, std::string(101, 'l'));
    ASSERT_EQ(outcome(session.re_read(text_of(small), 0, 1)), "success");
    EXPECT_EQ(outcome(session.re_read(text_of(large), 0, 1)),
              "harness budget exhausted: retrieval source bytes or dereferences");
  }
  {  // A packet window needing more sources than the dereferences left.
    SessionConfig config;
    // The window 0..8 touches both units, needing 2 dereferences against a limit of 1.
    config.max_dereferences = 1;
    Session session = fresh_session(config);
    const Cid packet = packet_of(session, {"ab", "cde"});
    EXPECT_EQ(outcome(session.re_read(text_of(packet), 0, 8)), "harness budget exhausted: retrieval dereferences");
  }
  {  // A unit source larger than the bytes still allowed, once the first is read.
    SessionConfig config;
    // "<ab>" (4 bytes) fits the 6-byte limit but adding "<cde>" (5) would make 9; the read is
    // refused and fetched_bytes stays 0, so nothing is charged for the part that fitted.
    config.max_fetched_bytes = 6;
    Session session = fresh_session(config);
    const Cid packet = packet_of(session, {"ab", "cde"});  // sources "<ab>" and "<cde>"
    EXPECT_EQ(outcome(session.re_read(text_of(packet), 0, 8)), "harness budget exhausted: retrieval source bytes");
    EXPECT_EQ(session.turn().fetched_bytes, 0u);
  }
}

// With a 1000 ms budget and a 600 ms step, the second call runs past the budget: its body still
// journals an entry, then the call is refused; the third call is refused without journalling
// anything.
TEST(SessionReRead, ElapsedTimeFramesTheCall) {
  SessionConfig config;
  config.max_elapsed_ms = 1000;
  Session session = fresh_session(config);
  const Cid event = observe(session, "0123456789");
  session.set_clock(std::make_unique<ManualClock>(std::chrono::milliseconds(600)));
  // One clock step inside the budget, then the page is dropped.
  ASSERT_EQ(outcome(session.re_read(text_of(event), 0, 1)), "success");
  const std::uint64_t length = session.journal_len();
  EXPECT_EQ(outcome(session.re_read(text_of(event), 0, 1)), "harness budget exhausted: navigation elapsed time");
  EXPECT_EQ(session.journal_len(), length + 1) << "what the body journalled stays";
  EXPECT_EQ(outcome(session.re_read(text_of(event), 0, 1)), "harness budget exhausted: navigation elapsed time");
  EXPECT_EQ(session.journal_len(), length + 1);
}

TEST(SessionReRead, TextIsNullWhenTheSliceSplitsACharacter) {
  Session session = fresh_session();
  // 'a' followed by the two-byte UTF-8 encoding of 'é', three bytes in all.
  const Cid event = observe(session, "a\xC3\xA9");
  // Two bytes cut the character in half, so "text" is null while "bytes" still carries both raw
  // bytes.
  const auto page = session.re_read(text_of(event), 0, 2);
  ASSERT_TRUE(page) << outcome(page);
  EXPECT_EQ(page_text(*page),
            R"({"bytes":[97,195],"cid":"<cid>","complete":false,"end":2,"next_offset":2,"offset":0,)"
            R"("retrieval":"<receipt>","text":null,"total_bytes":3})");
}

// The first packet has no parents, each later one names the packet before it, and current_packet
// tracks the newest.
TEST(SessionPackets, EachPacketFollowsThePreviousOne) {
  Session session = fresh_session();
  const Cid first = packet_of(session, {"ab"});
  const Cid second = packet_of(session, {"cde"});
  EXPECT_EQ(load_packet_node(session.store(), first).value().parents, CidSet{});
  EXPECT_EQ(load_packet_node(session.store(), second).value().parents, CidSet{first});
  EXPECT_EQ(session.facts().current_packet, second);
}

}  // namespace
}  // namespace vorn::harness
