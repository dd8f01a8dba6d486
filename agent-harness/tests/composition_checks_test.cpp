/*
 * Tests of the checks that read a composition against the journal: paging an offered catalog,
 * admitting a stored projection as a composition, finding the projection a composition starts
 * from, judging a proposal, binding a request to the accepted view, continuing an earlier catalog,
 * and taking a queued proposal. Most tests build an OfferedRun and reach its checks through
 * `run.journal()`. `run.change()` lets a test plant decisions, heads or queues in a copy of the
 * session's facts without journaling them. Failing checks are compared by their displayed error
 * text, so each expectation also pins which check fails first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include "agent-harness/src/composition_checks.hpp"
#include "agent-harness/tests/composition_fixtures.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::harness {
namespace {

using testing::OfferedRun;


// Over an offered catalog of ten entries, a page holds the cards from `offset` up to `count` of
// them. It names the next offset only when entries remain after it.
TEST(CatalogPage, PagesTheUniverseOfAnOfferedCatalog) {
  OfferedRun run = OfferedRun::make(10);
  struct Case {
    std::uint64_t offset, count;
    std::size_t cards;
    std::optional<std::uint64_t> next;
  };
  // From 8, asking for 5 leaves only entries 8 and 9, so the page ends. From 0, asking for 3 gives
  // cards 0 to 2 and a next offset of 3. A count of UINT64_MAX from 2 is cut down to the 8 entries
  // that remain.
  for (const Case& c : {Case{8, 5, 2, std::nullopt}, Case{0, 3, 3, 3}, Case{2, UINT64_MAX, 8, std::nullopt}}) {
    const auto page = catalog_page(run.journal(), run.catalog_cid, c.offset, c.count);
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(page->offset, c.offset);
    EXPECT_EQ(page->cards.size(), c.cards) << c.offset;
    EXPECT_EQ(page->next_offset, c.next) << c.offset;
    // The first card names the event at the page's offset in the view, in CID text form. No change
    // has been made yet, so it is not parked.
    EXPECT_EQ(page->cards.front().cid, frame::cid_text(run.view.entries[c.offset].event));
    EXPECT_FALSE(page->cards.front().parked);
  }
  // The latest operator message must stay.
  EXPECT_TRUE(catalog_page(run.journal(), run.catalog_cid, 9, 1)->cards.front().required);
  // An offset of 10 is one past the last entry, and a count of zero asks for nothing; both are
  // refused with the same error.
  for (auto [offset, count] : {std::pair<std::uint64_t, std::uint64_t>{10, 1}, {0, 0}})
    EXPECT_EQ(catalog_page(run.journal(), run.catalog_cid, offset, count).error().display(),
              "invalid proposal: catalog offset outside inventory");
  // A CID the store does not hold: any read would fail otherwise.
  const Cid never = testing::record_cid("never offered");
  EXPECT_EQ(catalog_page(run.journal(), never, 0, 1).error().display(), "frame access denied: catalog outside session");
}

// Each entry of a composition must be an admitted event covering its whole message, and no event
// may appear twice. The empty list and the full view are both admitted.
TEST(AdmitComposition, RefusesRepeatedAndPartialOccurrences) {
  OfferedRun run = OfferedRun::make(2);
  // Swaps the entries of the run's view for the given ones and stores the result as a projection
  // record, so that admission reads it by CID.
  const auto admit = [&](std::vector<Entry> entries) {
    Projection projection = run.view;
    projection.entries = std::move(entries);
    return admit_composition(run.journal(), put_projection_record(run.session.store(), projection).value());
  };
  const Entry first = run.view.entries[0];
  Entry partial = first;
  // Shortening the span by one byte leaves the entry short of its whole message.
  --partial.span.end;
  Entry foreign = first;
  foreign.event = testing::record_cid("not admitted");
  EXPECT_EQ(admit({first, first}).error().display(),
            "frame integrity: composition substitutes or repeats an occurrence");
  EXPECT_EQ(admit({partial}).error().display(), "frame integrity: composition requires complete message occurrences");
  EXPECT_EQ(admit({foreign}).error().display(), "frame integrity: composition source is not admitted");
  const auto empty = admit({});
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->events.empty());
  EXPECT_EQ(admit(run.view.entries)->events.size(), 2u);
}

// Uses an on-disk store so that one source file can be removed and admission can be made to fail
// on it.
TEST(AdmitComposition, ReadsTheMaterialOfEachEntrysRootEvent) {
  vorn::testing::ScratchDir scratch;
  const SessionConfig config;
  Session session =
      Session::create(open_store_directory(scratch.path("store"), config.max_record_bytes).value(), config).value();
  const RequestCommit request =
      session.record_request(testing::json_of(R"({"messages":[{"content":"hi","role":"user"}],"model":"m"})"),
                             "openai")
          .value();
  Projection projection = load_projection(session.store(), request.projection).value();
  // A harness note under the operator's prompt: its own payload is not its root's material.
  const Cid note = session.record_host_message("note", projection.entries.front().event).value();
  const frame::EventBody& body = session.facts().events.at(note).payload;
  const std::string payload = session.store().read_source_verified(body.payload).value();
  // The entry covers all of the note's payload, from 0 to its size, so only the root's material
  // can make admission fail.
  projection.entries = {Entry{note, body.payload, "user", {0, payload.size()}}};
  const Cid only_note = put_projection_record(session.store(), projection).value();
  ASSERT_TRUE(admit_composition(session.journal_view(), only_note));

  // Deleting the root's content file makes admission fail exactly as a direct read of that content
  // fails. Admission therefore reads the root's material, not the note's payload.
  const Cid material = load_root_event(session.store(), body.root)->content;
  ASSERT_EQ(std::remove(session.store().source_path(material).c_str()), 0);
  EXPECT_EQ(testing::outcome(admit_composition(session.journal_view(), only_note)),
            testing::outcome(session.store().read_source_verified(material)));
}

// A fresh session has no request, so there is no projection to compose from. After one request,
// the source is that request's projection.
TEST(CompositionProjectionSource, NeedsARecordedRequest) {
  Session session = testing::fresh_session();
  EXPECT_EQ(composition_projection_source(session.journal_view()).error().display(),
            "invalid proposal: composition requires a recorded request");
  OfferedRun run = OfferedRun::make(1);
  EXPECT_EQ(composition_projection_source(run.journal()).value(), run.request.projection);
}

// Over four user messages, each proposal is mapped to its outcome. A refusal is a verdict value,
// not an error, so `outcome` expects evaluation itself to succeed.
TEST(EvaluateProposal, GivesTheOutcomeTheRulesGive) {
  OfferedRun run = OfferedRun::make(4);
  const auto outcome = [&](std::vector<Change> changes) {
    auto verdict = evaluate_proposal(run.journal(), run.catalog, run.submission(std::move(changes)));
    EXPECT_TRUE(verdict) << verdict.error().display();
    return verdict->outcome;
  };
  const auto refused = DecisionOutcome::refused;
  // Both are built from a park of entry 1 with the action replaced. Including an entry that was
  // never parked changes nothing, so it counts as no progress.
  Change summarise = run.park(1);
  summarise.action = ChangeAction::Summarise;
  Change include_kept = run.park(1);
  include_kept.action = ChangeAction::Include;
  EXPECT_EQ(outcome({}), refused(RefusalKind::NoProgress));
  EXPECT_EQ(outcome({run.park(0), summarise}), refused(RefusalKind::Unsupported));
  EXPECT_EQ(outcome({include_kept}), refused(RefusalKind::NoProgress));
  // A reason of 4097 bytes is refused, while 4096 bytes is accepted below, which puts the limit at
  // 4096. Text of only whitespace and a repeated entry are refused too.
  EXPECT_EQ(outcome({run.park(0, std::string(4097, 'r'))}), refused(RefusalKind::InvalidChange));
  EXPECT_EQ(outcome({run.park(0, " \t")}), refused(RefusalKind::InvalidChange));
  EXPECT_EQ(outcome({run.park(0), run.park(0)}), refused(RefusalKind::InvalidChange));
  EXPECT_EQ(outcome({run.park(3)}), refused(RefusalKind::RequiredInput));  // the latest operator message
  EXPECT_EQ(outcome({run.park(0, std::string(4096, 'r'))}), DecisionOutcome::accepted());

  // The budget is the rendered body's length: exactly that fits, one byte less does not.
  const auto accepted = evaluate_proposal(run.journal(), run.catalog, run.submission({run.park(0)})).value();
  ASSERT_TRUE(accepted.after);
  EXPECT_EQ(accepted.after->entries, std::vector<Entry>(run.view.entries.begin() + 1, run.view.entries.end()));
  // With a policy of exactly `body` bytes the proposal is accepted; with `body - 1` it is refused
  // for capacity.
  const std::uint64_t body = render_projection(*accepted.after, run.session.store())->size();
  for (auto [max_bytes, expected] : {std::pair{body, DecisionOutcome::accepted()},
                                     std::pair{body - 1, refused(RefusalKind::Capacity)}}) {
    Catalog catalog = run.catalog;
    catalog.policy = testing::store_policy(run.session, max_bytes);
    EXPECT_EQ(evaluate_proposal(run.journal(), catalog, run.submission({run.park(0)}))->outcome, expected) << max_bytes;
  }
  // Made against another prompt: stale.
  Catalog moved = run.catalog;
  // A catalog pinned to a root other than the run's operator root is stale.
  moved.root = testing::record_cid("another prompt");
  EXPECT_EQ(evaluate_proposal(run.journal(), moved, run.submission({run.park(0)}))->outcome,
            refused(RefusalKind::Stale));
}

// With no accepted decision, only a request that names no composition binds to the view.
TEST(RequestBinding, BindsARequestToTheAcceptedView) {
  OfferedRun run = OfferedRun::make(2);
  RequestRecord request{std::nullopt, run.request.projection, testing::record_cid("body"), "openai"};
  EXPECT_TRUE(check_request_binding(run.journal(), request));
  request.composition = testing::record_cid("some decision");
  EXPECT_EQ(check_request_binding(run.journal(), request).error().display(),
            "frame integrity: request composition binding mismatch");

  // A decision accepted on this view governs: only its own view binds.
  JournalFacts& facts = run.change();
  const Cid decision = testing::record_cid("decision");
  Decision accepted{};
  accepted.root = facts.operator_root;
  accepted.context_revision = facts.context_head;
  accepted.after = run.request.projection;
  facts.decisions.emplace(decision, accepted);
  facts.accepted_decision = decision;
  request.composition = decision;
  EXPECT_TRUE(check_request_binding(run.journal(), request));
  // While the decision governs, a request for any other view is refused as differing from it.
  request.projection = testing::record_cid("another view");
  EXPECT_EQ(check_request_binding(run.journal(), request).error().display(),
            "invalid proposal: request differs from accepted composition");
  // Once the context head moves it no longer governs, but its view still binds.
  facts.context_head = testing::record_cid("later context");
  request.projection = run.request.projection;
  EXPECT_TRUE(check_request_binding(run.journal(), request));
  // Its view still needs the decision named: the same request without a composition is a binding
  // mismatch.
  request.composition.reset();
  EXPECT_EQ(check_request_binding(run.journal(), request).error().display(),
            "frame integrity: request composition binding mismatch");
}

}  // namespace
}  // namespace vorn::harness

namespace vorn::harness {
namespace {

// Turns a continuation result into "continued", or into the error text, so that cases compare as
// strings.
std::string failure(const std::expected<Projection, HarnessError>& result) {
  return result ? "continued" : result.error().display();
}

// Each case runs on its own three-message run. Changes a case makes to the facts therefore do not
// reach the next one.
TEST(CatalogContinuation, ExtendsTheEarlierOfferOnlyByAppending) {
  struct Case {
    const char* name;
    std::function<std::expected<Projection, HarnessError>(OfferedRun&)> check;
    std::string expected;
  };
  const auto view_with = [](OfferedRun& run, std::vector<Entry> entries) {
    Projection view = run.view;
    view.entries = std::move(entries);
    return view;
  };
  // Makes a decision on this catalog with the given outcome and `after` view the composition head,
  // standing in for a later decision.
  const auto refused_head = [](OfferedRun& run, DecisionOutcome outcome, std::optional<Cid> after) {
    JournalFacts& facts = run.change();
    const Cid head = testing::record_cid("head");
    Decision decision{};
    decision.catalog = run.catalog_cid;
    decision.outcome = outcome;
    decision.after = after;
    facts.decisions.emplace(head, decision);
    facts.composition_head = head;
  };
  const Case cases[] = {
      {"never offered",
       [](OfferedRun& run) { return check_catalog_continuation(run.journal(), testing::record_cid("x"), run.view); },
       "frame access denied: offered catalog absent"},
      {"another prompt",
       [](OfferedRun& run) {
         // Changing the operator root breaks what the catalog pinned.
         run.change().operator_root = testing::record_cid("prompt");
         return check_catalog_continuation(run.journal(), run.catalog_cid, run.view);
       },
       "invalid proposal: catalog pins changed"},
      {"reordered",
       [&](OfferedRun& run) {
         const auto& e = run.view.entries;
         // Swapping the first two entries is not an append to the earlier view.
         return check_catalog_continuation(run.journal(), run.catalog_cid, view_with(run, {e[1], e[0], e[2]}));
       },
       "invalid proposal: catalog view is not an append-only continuation"},
      {"appended twice",
       [&](OfferedRun& run) {
         const auto& e = run.view.entries;
         // Appending an entry already in the view repeats an occurrence.
         return check_catalog_continuation(run.journal(), run.catalog_cid, view_with(run, {e[0], e[1], e[2], e[0]}));
       },
       "frame integrity: continued occurrence repeated"},
      {"after a refusal",
       [&](OfferedRun& run) {
         // A refused decision at the head moves it away from what the catalog expected.
         refused_head(run, DecisionOutcome::refused(RefusalKind::NoProgress), std::nullopt);
         return check_catalog_continuation(run.journal(), run.catalog_cid, run.view);
       },
       "invalid proposal: catalog head changed"},
      {"accepted without a view",
       [&](OfferedRun& run) {
         // An accepted head with no `after` view leaves nothing to continue from.
         refused_head(run, DecisionOutcome::accepted(), std::nullopt);
         return check_catalog_continuation(run.journal(), run.catalog_cid, run.view);
       },
       "frame integrity: accepted view absent"},
      {"accepted with its view",
       [&](OfferedRun& run) {
         refused_head(run, DecisionOutcome::accepted(), run.request.projection);
         return check_catalog_continuation(run.journal(), run.catalog_cid, run.view);
       },
       "continued"},
  };
  for (const Case& c : cases) {
    OfferedRun run = OfferedRun::make(3);
    EXPECT_EQ(failure(c.check(run)), c.expected) << c.name;
  }

  // Nothing appended gives the earlier universe; an appended message joins it.
  OfferedRun run = OfferedRun::make(3);
  // With nothing appended, the earlier view comes back unchanged.
  EXPECT_EQ(check_catalog_continuation(run.journal(), run.catalog_cid, run.view).value(), run.view);
  // A harness message: an operator one would start a new prompt.
  std::vector<json::Value> messages = testing::user_messages(3);
  messages.push_back(testing::json_of(R"({"role":"system","content":"later"})"));
  // Projects the three user messages plus a system message and keeps only the entry of the last
  // one.
  const Entry added = run.session.project_messages(messages).value().back();
  std::vector<Entry> longer = run.view.entries;
  longer.push_back(added);
  EXPECT_EQ(check_catalog_continuation(run.journal(), run.catalog_cid, view_with(run, longer)).value().entries, longer);
}

// Two proposals are queued in order: the first parks entry 0, the second changes nothing.
TEST(QueuedProposal, TakesTheOldestUnchanged) {
  OfferedRun run = OfferedRun::make(2);
  const Actor actor{"navigator", "harness"};
  const auto store_queued = [&](std::vector<Change> changes) {
    return put_record(run.session.store(), Queued{run.catalog_cid, actor, Proposal{std::nullopt, changes, {}}},
                      &encode_queued)
        .value();
  };
  const Cid first = store_queued({run.park(0)});
  const Cid second = store_queued({});
  run.change().queued_proposals = {first, second};
  // Names the given queued proposal, or none, in a submission of the given changes.
  const auto check = [&](std::optional<Cid> queued, std::vector<Change> changes) {
    Submission submission = run.submission(std::move(changes));
    submission.queued = queued;
    const auto result = check_queued_proposal(run.journal(), submission, run.catalog);
    return result ? std::string("taken") : result.error().display();
  };
  // The oldest queued proposal, submitted with its own changes, is taken.
  EXPECT_EQ(check(first, {run.park(0)}), "taken");
  // A submission that names no queued proposal is taken, even while proposals are queued.
  EXPECT_EQ(check(std::nullopt, {run.park(1)}), "taken");
  // Skipping past the older first proposal is refused.
  EXPECT_EQ(check(second, {}), "frame integrity: queued proposal absent or reordered");
  // Naming the first but sending other changes is a substitution.
  EXPECT_EQ(check(first, {run.park(1)}), "frame integrity: queued proposal substituted");
}

}  // namespace
}  // namespace vorn::harness
