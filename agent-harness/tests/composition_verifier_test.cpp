/*
 * Tests that the session's journal admits or refuses composition records: queued proposals,
 * catalog pages, proposal events, decisions and semantic pins. Each case appends to a fresh
 * OfferedRun and compares the result, shown as "accepted" or as the error's display text, with an
 * expected string. ProposedRun journals a proposal event first and then builds the Decision the
 * rules give, so a test can change one field and see the refusal it causes. A decision can only be
 * built and appended after ProposedRun::make has journalled its CompositionProposed entry.
 */
#include <gtest/gtest.h>

#include <functional>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/src/unit_rules.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/tests/composition_fixtures.hpp"

namespace vorn::harness {
namespace {

using testing::OfferedRun;

// The run after a proposal event carrying `changes` has been journalled.
struct ProposedRun {
  OfferedRun run;
  // CID of the admitted proposal event; decision() copies it into Decision::proposal.
  Cid proposal;
  // The submission that was encoded as the event payload; decision() evaluates this same value, so
  // the verdict matches what was proposed.
  Submission submission;

  // A proposal that parks the messages at `parked`.
  static ProposedRun make(std::vector<std::size_t> parked) {
    // Always three offered messages; the tests pass an empty list for a no-progress refusal and
    // {0} for an accepted elision.
    OfferedRun run = OfferedRun::make(3);
    std::vector<Change> changes;
    for (std::size_t index : parked) changes.push_back(run.park(index));
    Submission submission = run.submission(std::move(changes));
    const std::vector<std::uint8_t> payload = encode_submission(submission);
    CidSet parents;
    // The proposal's parents are every event in the offered view, so the proposal follows all of
    // the offered messages.
    for (const Entry& entry : run.view.entries) parents.insert(entry.event);
    const Cid event = run.session.admit_event(frame::Origin::model, frame::EventKind::observation(), payload,
                                              parents, {}, 0)->cid;
    // value() throws std::bad_expected_access if the journal refuses the proposal, which ends
    // setup with a test error instead of handing back a half-built run.
    run.session.append(journal::CompositionProposed{event}).value();
    return ProposedRun{std::move(run), event, std::move(submission)};
  }

  // The decision the rules give, as a producer would write it.
  Decision decision() {
    // facts is a reference into the session, so it would show later appends; here nothing has been
    // appended since the proposal, so its heads are the context this decision must name.
    const JournalFacts& facts = run.session.facts();
    const ProposalVerdict verdict = evaluate_proposal(run.journal(), run.catalog, submission).value();
    Decision d;
    d.run = run.session.run();
    d.root = facts.operator_root;
    d.expected_head = facts.composition_head;
    d.catalog = run.catalog_cid;
    d.proposal = proposal;
    d.actor = run.actor;
    d.context_revision = facts.context_head;
    d.pin_revision = facts.pin_revision;
    d.policy = run.catalog.policy;
    d.before = run.request.projection;
    d.outcome = verdict.outcome;
    // A decision reports the rendered size of the projection it leaves in place: the after view
    // when the verdict has one, otherwise the unchanged offered view, as in a refusal.
    const Projection& shown = verdict.after ? *verdict.after : run.view;
    d.bytes = render_projection(shown, run.session.store())->size();
    if (verdict.after) {
      d.after = put_projection_record(run.session.store(), *verdict.after).value();
      // Each offered entry that is absent from the after view gets an Elision; with parked {0},
      // entry 0 gets one and entries 1 and 2 get none.
      for (const Entry& entry : run.view.entries) {
        if (std::find(verdict.after->entries.begin(), verdict.after->entries.end(), entry) !=
            verdict.after->entries.end())
          continue;
        const std::string source = run.session.store().read_source_verified(entry.source).value();
        // The elision unit is minted over the entry's span of its verified source, tied to the
        // event's payload root, and its derivation record's CID is paired with the event.
        const frame::RawUnit unit =
            frame::mint_elision_unit(frame::DerivationOp::elide, byte_view(source), entry.span.start, entry.span.end,
                                     facts.events.at(entry.event).payload.root)
                .value();
        d.elisions.push_back(Elision{entry.event, put_derivation_record(run.session.store(), unit.derivation()).value()});
      }
    }
    return d;
  }

  // Returns the journal's result instead of unwrapping it, so tests can compare the refusal text.
  std::expected<void, HarnessError> decide(const Decision& d) {
    return run.session.append(journal::Composition{put_record(run.session.store(), d, &encode_decision).value()});
  }
};

// Reduces a result to the single string every case compares against.
std::string outcome(const std::expected<void, HarnessError>& result) {
  return result ? "accepted" : result.error().display();
}

std::expected<void, HarnessError> queue(OfferedRun& run, Proposal proposal) {
  // The Queued record names the run's catalog and a fixed actor; it is stored first so the journal
  // entry carries only its CID.
  const Cid queued =
      put_record(run.session.store(), Queued{run.catalog_cid, Actor{"navigator", "harness"}, std::move(proposal)},
                 &encode_queued)
          .value();
  return run.session.append(journal::CompositionQueued{queued});
}

std::expected<void, HarnessError> journal_page(OfferedRun& run, Page page) {
  return run.session.append(journal::CompositionPage{put_record(run.session.store(), page, &encode_page).value()});
}

TEST(CompositionVerifier, QueuedProposalsAndPages) {
  struct Case {
    const char* name;
    std::function<std::expected<void, HarnessError>(OfferedRun&)> step;
    std::string expected;
  };
  const Case cases[] = {
      {"queued with inverse",
       [](OfferedRun& run) { return queue(run, Proposal{std::nullopt, {}, run.request.projection}); },
       "invalid proposal: invalid model composition proposal"},
      {"white-space reason",
       [](OfferedRun& run) {
         // The page shows occurrences 0 through 2, so occurrence 0 is offered and only the
         // whitespace-only reason is left to refuse.
         journal_page(run, catalog_page(run.journal(), run.catalog_cid, 0, 3).value()).value();
         return queue(run, Proposal{std::nullopt, {run.park(0, " \n ")}, std::nullopt});
       },
       "invalid proposal: proposal requires offered occurrences and bounded reasons"},
      {"occurrence on no journalled page",
       [](OfferedRun& run) {
         // The page covers only occurrence 0, so parking occurrence 1 names an occurrence that no
         // journalled page offered.
         journal_page(run, catalog_page(run.journal(), run.catalog_cid, 0, 1).value()).value();
         return queue(run, Proposal{std::nullopt, {run.park(1)}, std::nullopt});
       },
       "invalid proposal: proposal requires offered occurrences and bounded reasons"},
      {"offered occurrence",
       [](OfferedRun& run) {
         // A 4096-character reason on an offered occurrence is still accepted, so that length is
         // within the reason bound.
         journal_page(run, catalog_page(run.journal(), run.catalog_cid, 0, 1).value()).value();
         return queue(run, Proposal{std::nullopt, {run.park(0, std::string(4096, 'r'))}, std::nullopt});
       },
       "accepted"},
      {"page with one card too many",
       [](OfferedRun& run) {
         // A two-card page with the first card of a page starting at 2 appended no longer matches
         // what the catalog yields, and journalling it is refused as substituted.
         Page page = catalog_page(run.journal(), run.catalog_cid, 0, 2).value();
         page.cards.push_back(catalog_page(run.journal(), run.catalog_cid, 2, 1)->cards.front());
         return journal_page(run, page);
       },
       "frame integrity: substituted catalog page"},
  };
  for (const Case& c : cases) {
    // Every case gets a fresh run, so appends in one case cannot change the outcome of another.
    OfferedRun run = OfferedRun::make(3);
    EXPECT_EQ(outcome(c.step(run)), c.expected) << c.name;
  }
}

// A proposal event stored as given, past the session's own admission.
Cid stored_proposal_event(OfferedRun& run, std::uint64_t seq, const Cid& root) {
  // The payload is a submission with no changes, stored as a raw source.
  const Cid payload = run.session.store().put_source(encode_submission(run.submission({}))).value();
  CidSet parents;
  for (const Entry& entry : run.view.entries) parents.insert(entry.event);
  // The node is built by hand with the caller's root and sequence number, so the check on
  // CompositionProposed is the only thing that sees a wrong position or root.
  const frame::EventNode node{
      frame::EventBody{root, frame::Origin::model, frame::EventKind::observation(), payload, seq, {}, 0}, parents};
  return put_canonical_record(run.session.store(), frame::encode_event_node(node)).value();
}

TEST(CompositionVerifier, AProposalEventTakesItsJournalPositionUnderTheActiveRoot) {
  struct Case {
    const char* name;
    std::uint64_t seq_after_position;
    bool earlier_root;
    std::string expected;
  };
  const Case cases[] = {
      {"in place", 0, false, "accepted"},
      {"one position late", 1, false, "frame integrity: event occurrence differs from its journal position"},
      {"an earlier prompt's root", 0, true, "frame integrity: event names a different active root"},
  };
  for (const Case& c : cases) {
    OfferedRun run = OfferedRun::make(3);
    const JournalFacts& facts = run.session.facts();
    // The earlier root is the one recorded on the first offered message's event; the assertion
    // below makes sure it really differs from the active operator root.
    const Cid root = c.earlier_root ? facts.events.at(run.view.entries[0].event).payload.root : facts.operator_root;
    ASSERT_NE(facts.events.at(run.view.entries[0].event).payload.root, facts.operator_root);
    // An offset of 0 gives the event the position the CompositionProposed entry will take; an
    // offset of 1 puts it one position late.
    const Cid event = stored_proposal_event(run, run.session.journal_len() + c.seq_after_position, root);
    EXPECT_EQ(outcome(run.session.append(journal::CompositionProposed{event})), c.expected) << c.name;
    // Only an accepted append records the event among the proposals; facts is read after the
    // append through the same reference.
    EXPECT_EQ(facts.proposals.contains(event), c.expected == "accepted") << c.name;
  }
}

TEST(CompositionVerifier, DecisionsFollowTheEvaluation) {
  {
    // An empty change set is refused with NoProgress; giving that refusal an after projection is
    // then refused as a mutation.
    ProposedRun proposed = ProposedRun::make({});
    const Decision refused = proposed.decision();
    ASSERT_EQ(refused.outcome, DecisionOutcome::refused(RefusalKind::NoProgress));
    Decision mutated = refused;
    mutated.after = proposed.run.request.projection;
    EXPECT_EQ(outcome(proposed.decide(mutated)),
              "frame integrity: refusal mutated the view or misreported its cause");
  }
  {
    ProposedRun proposed = ProposedRun::make({});
    Decision refused = proposed.decision();
    ASSERT_EQ(outcome(proposed.decide(refused)), "accepted");
    // After the first decision is accepted, even a copy that expects the new composition head is
    // refused as a context mismatch.
    refused.expected_head = proposed.run.session.facts().composition_head;
    EXPECT_EQ(outcome(proposed.decide(refused)), "frame integrity: composition decision context mismatch");
  }
  for (bool with_after : {false, true}) {
    ProposedRun proposed = ProposedRun::make({0});
    Decision accepted = proposed.decision();
    ASSERT_EQ(accepted.outcome, DecisionOutcome::accepted());
    // An accepted outcome without its after projection is refused.
    if (!with_after) {
      accepted.after.reset();
      EXPECT_EQ(outcome(proposed.decide(accepted)), "frame integrity: accepted decision lacks its projection");
      continue;
    }
    ASSERT_EQ(outcome(proposed.decide(accepted)), "accepted");
    const JournalFacts& facts = proposed.run.session.facts();
    // Parking message 0 leaves messages 1 and 2, in that order, as the context events.
    EXPECT_EQ(facts.context_events, (std::vector<Cid>{proposed.run.view.entries[1].event,
                                                      proposed.run.view.entries[2].event}));
    // The derivation unit written for the elision becomes a unit the journal knows.
    EXPECT_TRUE(facts.units.contains(accepted.elisions.front().unit));

    // The next request is made of the accepted view: other messages are
    // refused, the view's own are bound to the composition and journal no
    // new event.
    const auto body = [] {
      json::Object members;
      members.insert_or_assign("model", json::Value("m"));
      members.insert_or_assign("messages", json::Value(json::Array()));
      return json::Value(std::move(members));
    };
    const std::vector<json::Value> shown = testing::user_messages(3);
    Session& session = proposed.run.session;
    // Rendering all three original messages no longer matches the accepted view.
    EXPECT_EQ(session.record_rendered_request(body(), "openai", shown).error().display(),
              "invalid proposal: request differs from accepted composition");
    // The event count is taken before binding to show that the matching request adds none.
    const std::size_t events = facts.events.size();
    // Messages 1 and 2 match the accepted view, so the request is bound to the current composition
    // head and to the accepted projection.
    const RequestCommit bound = session.record_rendered_request(body(), "openai", {shown[1], shown[2]}).value();
    EXPECT_EQ(bound.composition, facts.composition_head);
    EXPECT_EQ(bound.projection, accepted.after);
    EXPECT_EQ(facts.events.size(), events);
  }
}

TEST(CompositionVerifier, SemanticPins) {
  struct Case {
    const char* name;
    std::map<ContextCardKind, std::size_t> entries;  // kind -> message index
    std::string expected;
  };
  const Case cases[] = {
      {"objective only", {{ContextCardKind::Objective, 0}}, "accepted"},
      {"latest operator card", {{ContextCardKind::Objective, 0}, {ContextCardKind::LatestOperator, 1}},
       "frame integrity: semantic pin origin or envelope mismatch"},
      {"one event twice", {{ContextCardKind::Objective, 0}, {ContextCardKind::SelectedTarget, 0}},
       "frame integrity: semantic pin origin or envelope mismatch"},
      {"operator event as target", {{ContextCardKind::Objective, 0}, {ContextCardKind::SelectedTarget, 1}},
       "frame integrity: semantic pin origin or envelope mismatch"},
      {"no objective", {{ContextCardKind::ObservedFacts, 0}}, "frame integrity: invalid semantic pin snapshot"},
  };
  for (const Case& c : cases) {
    // Only two messages, so the cases use message indices 0 and 1.
    OfferedRun run = OfferedRun::make(2);
    Pins pins{"finish the task", {}};
    // Each map entry pins the event of the offered message at that index under its kind.
    for (auto [kind, index] : c.entries) pins.entries.emplace(kind, run.view.entries[index].event);
    EXPECT_EQ(outcome(run.session.append(journal::SemanticPins{pins})), c.expected) << c.name;
    if (c.expected == "accepted") {
      EXPECT_EQ(run.session.facts().semantic_pins, pins);
      // After an accepted append, pin_revision is the journal head, meaning the SemanticPins entry
      // itself.
      EXPECT_EQ(run.session.facts().pin_revision, run.session.head());
    }
  }
}

}  // namespace
}  // namespace vorn::harness
