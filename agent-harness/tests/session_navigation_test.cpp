/*
 * Tests of how a session decides what reaches the model. They cover the pure `select_projection`
 * rule, candidates built from projected messages, and tool correlation ids read from several
 * message dialects. They also cover the catalog offered for navigation, the per-turn navigation
 * budget, the eliding `project`, and the checks on navigation and adjudication requests. Each test
 * starts from a fresh in-memory session and reads its facts after the calls. Refusals are compared
 * by their display text, so the expected strings pin both the error class and its wording.
 */
#include <gtest/gtest.h>

#include "agent-harness/src/selection_rules.hpp"
#include "agent-harness/tests/composition_fixtures.hpp"

namespace vorn::harness {
namespace {

using testing::json_of;
using testing::messages_of;
using testing::user_messages;

// Collapses a result into one comparable string, "accepted" or the error's display text, so each
// table below can list successes and refusals in a single expected column.
std::string outcome(const std::expected<void, HarnessError>& result) {
  return result ? "accepted" : result.error().display();
}

// A candidate is {cid, bytes, exchange ids, required}; `a` and `b` share the exchange "call-1",
// and only `c` is required.
TEST(SelectProjection, KeepsRequiredInputsExchangesAndTheBudget) {
  const Cid a = testing::record_cid("a"), b = testing::record_cid("b"), c = testing::record_cid("c");
  const std::vector<SelectionCandidate> candidates = {
      {a, 10, {"call-1"}, false},  // an assistant call
      {b, 10, {"call-1"}, false},  // its result
      {c, 10, {}, true},           // the latest operator message
  };
  // With nothing selected the projection is still the two bytes "[]", so a budget of 2 accepts and
  // 1 is exhausted.
  const std::vector<SelectionCandidate> optional_only = {{a, 10, {}, false}};
  struct Case {
    std::span<const SelectionCandidate> candidates;
    std::vector<Cid> selected;
    std::uint64_t budget;
    std::string expected;
  };
  // Three 10-byte entries join as 30 + 2 brackets + 2 commas = 34 bytes, so 34 is the exact
  // boundary. Leaving out required `c` is refused. Keeping `b` without `a` splits call-1. A
  // repeated cid and a cid outside the candidates get the same refusal.
  const Case cases[] = {
      {optional_only, {}, 2, "accepted"},
      {optional_only, {}, 1, "harness budget exhausted: projection bytes"},
      {candidates, {a, b, c}, 34, "accepted"},  // 30 bytes, brackets and two commas
      {candidates, {a, b, c}, 33, "harness budget exhausted: projection bytes"},
      {candidates, {a, b}, 1, "invalid proposal: selection drops pinned input or unseen result"},
      {candidates, {b, c}, 100, "invalid proposal: selection splits a tool exchange"},
      {candidates, {c, c}, 100, "invalid proposal: duplicate or unauthorized selection"},
      {candidates, {c, testing::record_cid("d")}, 100, "invalid proposal: duplicate or unauthorized selection"},
  };
  // The selection size and budget are streamed on failure so the failing table row can be
  // identified.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(select_projection(c.candidates, c.selected, c.budget)), c.expected)
        << c.selected.size() << " " << c.budget;
}

// Expected flags: the system message, the tool result and the latest user message are required.
// The first user message, the assistant call and the final assistant reply are optional.
TEST(SelectionCandidates, RequiresTheLatestInputsAndUnseenResults) {
  Session session = testing::fresh_session();
  const auto messages = messages_of(R"([
    {"role":"system","content":"rules"},
    {"role":"user","content":"first"},
    {"role":"assistant","content":null,"tool_calls":[{"id":"t1"}]},
    {"role":"tool","tool_call_id":"t1","content":"out"},
    {"role":"user","content":"second"},
    {"role":"assistant","content":"done"}])");
  const auto entries = session.project_messages(messages).value();
  const auto candidates = session.selection_candidates(messages, entries).value();
  std::vector<bool> required;
  for (const SelectionCandidate& candidate : candidates) required.push_back(candidate.required);
  EXPECT_EQ(required, (std::vector<bool>{true, false, false, true, true, false}));
  // The assistant call carries its tool_calls id as the exchange linking it to the tool message.
  EXPECT_EQ(candidates[2].exchanges, (std::set<std::string>{"t1"}));
  // A candidate's byte count is its entry's span end, so a whole-source span reports the source's
  // full size.
  EXPECT_EQ(candidates[1].bytes, entries[1].span.end);
}

// Ids come from top-level tool_call_id, tool_calls[].id and call_id. Duplicate "A" collapses in
// the set, and the numeric id 7 is skipped.
TEST(CollectToolCorrelationIds, ReadsEveryDialect) {
  EXPECT_EQ(collect_tool_correlation_ids(
                json_of(R"({"tool_call_id":"A","tool_calls":[{"id":"B"},{"id":"A"},{"id":7}],"call_id":"C"})")),
            (std::set<std::string>{"A", "B", "C"}));
  // Inside content blocks, the id of a tool_use and the tool_use_id of a tool_result are read, but
  // the tool_use_id on a tool_use block ("x") is not. Bare string blocks are ignored.
  EXPECT_EQ(collect_tool_correlation_ids(json_of(
                R"({"content":[{"type":"tool_use","id":"U","tool_use_id":"x"},{"type":"tool_result","tool_use_id":"R"},"text"]})")),
            (std::set<std::string>{"R", "U"}));
  // Input that is not an object yields an empty set rather than an error.
  EXPECT_TRUE(collect_tool_correlation_ids(json_of("[1]")).empty());
}

// On an empty session, max_bytes is the budget less the two bytes of "[]": 1000 gives 998, and a
// budget of 1 gives 0 rather than wrapping below zero.
TEST(Catalog, OffersTheNewestEvidenceUnderTheBudget) {
  Session empty = testing::fresh_session();
  EXPECT_EQ(compact_json(empty.catalog({}, 1000).value()), R"({"candidates":[],"host_pinned":[],"max_bytes":998})");
  EXPECT_EQ(compact_json(empty.catalog({}, 1).value()), R"({"candidates":[],"host_pinned":[],"max_bytes":0})");

  Session session = testing::fresh_session();
  // With 100 user messages the catalog offers 64, the newest ones: indices 36 through 99. The
  // oldest offered is therefore "m36", and only the newest is required.
  const json::Value catalog = session.catalog(user_messages(100), 1 << 20).value();
  const json::Array& candidates = catalog.as_object().find("candidates")->as_array();
  ASSERT_EQ(candidates.size(), 64u);
  const json::Object& oldest = candidates.front().as_object();
  EXPECT_EQ(oldest.find("excerpt")->as_string(), "m36");
  EXPECT_EQ(oldest.find("role")->as_string(), "user");
  EXPECT_FALSE(oldest.find("required")->as_bool());
  EXPECT_TRUE(candidates.back().as_object().find("required")->as_bool());

  std::string long_content;
  // 200 copies of a two-byte UTF-8 character make 400 bytes. The excerpt keeps the first 320
  // bytes, which is 160 whole characters.
  for (int i = 0; i < 200; ++i) long_content += "é";
  json::Object message;
  message.insert_or_assign("role", json::Value("user"));
  message.insert_or_assign("content", json::Value(long_content));
  const std::vector<json::Value> one = {json::Value(std::move(message))};
  const json::Value cut = testing::fresh_session().catalog(one, 1 << 20).value();
  EXPECT_EQ(cut.as_object().find("candidates")->as_array().front().as_object().find("excerpt")->as_string(),
            long_content.substr(0, 320));
}

// The system message is pinned by the host and listed by CID under host_pinned, not offered as a
// candidate. Only the user message is offered.
TEST(Catalog, HostMaterialIsReservedNotOffered) {
  Session session = testing::fresh_session();
  const auto messages = messages_of(R"([{"role":"system","content":"rules"},{"role":"user","content":"go"}])");
  const json::Value catalog = session.catalog(messages, 10000).value();
  const json::Object& members = catalog.as_object();
  ASSERT_EQ(members.find("candidates")->as_array().size(), 1u);
  const auto& pinned = members.find("host_pinned")->as_array();
  ASSERT_EQ(pinned.size(), 1u);
  const Cid system = session.facts().context_events.front();
  EXPECT_EQ(pinned.front().as_string(), frame::cid_text(system));
  // The expected reserve is rebuilt from the same pieces: the notice as a user message (the
  // empty-content form plus the notice text plus 2), then the system message plus 1. max_bytes is
  // the budget less both.
  const std::uint64_t notice =
      compact_json(json_of(R"({"content":"","role":"user"})")).size() +
      reread_notice(session.facts().context_events.back()).size() + 2;
  const std::uint64_t system_bytes = compact_json(messages[0]).size() + 1;
  EXPECT_EQ(members.find("max_bytes")->as_unsigned(), 10000 - notice - system_bytes);
}

// Catalog and project draw on one per-turn call count: eight calls pass, the ninth and a following
// project both fail, and `start_turn` restores the allowance.
TEST(TurnBudget, BoundsCallsAttemptsAndTime) {
  Session session = testing::fresh_session();
  for (int call = 0; call < 8; ++call) ASSERT_TRUE(session.catalog({}, 1000)) << call;
  EXPECT_EQ(session.catalog({}, 1000).error().display(), "harness budget exhausted: navigation time or calls");
  EXPECT_EQ(session.project({}, 1000).error().display(), "harness budget exhausted: navigation time or calls");
  session.start_turn();
  EXPECT_TRUE(session.catalog({}, 1000));

  // Three distinct selections with the default two retries; a repeat never passes.
  const auto messages = user_messages(1);
  // `kept` is the CID of the single message's event, the one valid selection here.
  const std::string kept = frame::cid_text(session.project_messages(messages)->front().event);
  // The fourth attempt repeats the accepted first one, so it is refused even though it is valid on
  // its own.
  const std::vector<std::vector<std::string>> attempts = {{kept}, {kept, kept}, {}, {kept}};
  const std::vector<std::string> expected = {
      "accepted", "invalid proposal: duplicate or unauthorized selection",
      "invalid proposal: selection drops pinned input or unseen result",
      "harness budget exhausted: navigation retry or no-progress bound"};
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    const auto result = session.project_selection(messages, attempts[i], 1000);
    EXPECT_EQ(result ? "accepted" : result.error().display(), expected[i]) << i;
  }

  // Elapsed navigation is accounted apart from call counts and trips its own error message once
  // past its bound.
  session.account_navigation_elapsed(30'001);
  EXPECT_EQ(session.catalog({}, 1000).error().display(), "harness budget exhausted: navigation elapsed time");
}

// Two short messages fit a large budget unchanged and create no packet.
TEST(Project, ElidesTheOldestBehindAChainedPacket) {
  Session session = testing::fresh_session();
  const auto messages = user_messages(6, std::string(200, 'x'));
  EXPECT_EQ(session.project(user_messages(2), 1 << 20).value(), user_messages(2));
  EXPECT_FALSE(session.facts().current_packet);

  // Six 200-byte messages cannot fit 1200 bytes. The oldest are replaced by one leading notice
  // naming a frame, the newest message survives last, and the compact array stays within the
  // budget.
  const auto kept = session.project(messages, 1200).value();
  ASSERT_LT(kept.size(), messages.size() + 1);
  const std::string_view notice = kept.front().as_object().find("content")->as_string();
  EXPECT_TRUE(notice.starts_with("Earlier material is retained in frame ")) << notice;
  EXPECT_EQ(kept.back(), messages.back());
  json::Array list;
  for (const json::Value& message : kept) list.push_back(message);
  EXPECT_LE(compact_json(json::Value(std::move(list))).size(), 1200u);
}

// A catalog naming one event twice yields a request whose parents are that single event, since
// parents form a set.
TEST(NavigationRequests, NameOnlyFirstHandEvidence) {
  Session session = testing::fresh_session();
  const auto entries = session.project_messages(user_messages(1)).value();
  const std::string evidence = frame::cid_text(entries.front().event);
  const Cid prompt =
      session.record_navigation_request(json_of(R"({"candidates":[{"cid":")" + evidence + R"("},{"cid":")" +
                                                evidence + R"("}]})"),
                                        "choose")
          .value();
  EXPECT_EQ(session.facts().events.at(prompt).parents, CidSet{entries.front().event});
  const std::string generated = frame::cid_text(prompt);
  struct Case {
    std::string catalog;
    std::string expected;
  };
  // A non-array candidates member, a card without a cid, and a card naming the session's own
  // generated prompt are each refused.
  const Case cases[] = {
      {R"({"candidates":{}})", "frame integrity: catalog has no candidate array"},
      {R"({"candidates":[{"id":"x"}]})", "frame integrity: catalog card has no CID"},
      {R"({"candidates":[{"cid":")" + generated + R"("}]})",
       "frame access denied: harness or generated material is not relevance evidence"},
  };
  for (const Case& c : cases) {
    const auto result = session.record_navigation_request(json_of(c.catalog), "choose");
    EXPECT_EQ(result ? "accepted" : result.error().display(), c.expected) << c.catalog;
  }
  // Adjudication needs a reply that has not been adjudicated, so an ordinary message event is
  // refused.
  EXPECT_EQ(session.record_adjudication_request(entries.front().event, "judge").error().display(),
            "frame integrity: adjudication requires an unadjudicated reply");
  // Replay is limited to requests recorded by this session; a CID from nowhere is denied.
  EXPECT_EQ(session.replay(testing::record_cid("foreign")).error().display(),
            "frame access denied: request is outside this session");
}

}  // namespace
}  // namespace vorn::harness
