/*
 * Tests check_request_replay, which renders a stored request's projection again and checks the
 * result against the request's commitment, giving the body or an error. Recorded commits an
 * Anthropic request through a fresh session and loads its request record. The tests alter copies
 * of that record's commitment or composition and compare the error text. Composed adds an actor, a
 * policy, a catalog, a proposal event and an accepted decision, so the attribution checks can be
 * broken one at a time.
 */
#include "agent-harness/src/request_replay.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/composition_records.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/tests/composition_writers.hpp"
#include "agent-harness/tests/session_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;

constexpr const char* kDiffers = "frame integrity: request replay differs from dispatch commitment";

// A request rendered and committed by a session, replayed from its store.
struct Recorded {
  Session session = fresh_session();
  RequestCommit commit;
  RequestRecord request;

  // Commits an Anthropic request with a system and a user message through the session, then loads
  // the stored request record so tests can alter copies of it.
  Recorded() {
    commit = session
                 .record_rendered_request(json_of(R"({"model":"m"})"), "anthropic",
                                          messages_of(R"([{"role":"system","content":"S"},)"
                                                      R"({"role":"user","content":"q"}])"))
                 .value();
    request = load_request_record(session.store(), commit.request).value();
  }
  // Returns the replayed body, or the error text when replay refuses.
  std::string replay(const RequestRecord& record) {
    auto body = check_request_replay(session.store(), record);
    return body ? *body : body.error().display();
  }
};

TEST(RequestReplay, ARequestReplaysToItsCommittedBytes) {
  Recorded recorded;
  EXPECT_EQ(recorded.replay(recorded.request), recorded.commit.body);
  EXPECT_EQ(recorded.replay(recorded.request), recorded.commit.body);
}

TEST(RequestReplay, ACommitmentThatDoesNotNameTheRenderedBodyIsRefused) {
  Recorded recorded;
  RequestRecord request = recorded.request;
  // The same digest under the record codec names other content.
  request.commitment.codec = frame::kDagCborCodec;
  // The refusal is the mismatch text, not an absent-source error.
  EXPECT_EQ(recorded.replay(request), kDiffers);

  // A commitment to other bytes that are present in the store is refused the same way.
  request.commitment = recorded.session.store().put_source(byte_view(std::string_view(R"({"model":"m"})"))).value();
  EXPECT_EQ(recorded.replay(request), kDiffers);

  // A store holding the projection but not the body: the committed source is
  // read after the render, and its absence passes through.
  const FrameStore& source = recorded.session.store();
  const Projection projection = load_projection(source, recorded.request.projection).value();
  FrameStore other = open_store_memory(1 << 20).value();
  for (const Entry& entry : projection.entries)
    ASSERT_TRUE(other.put_source(byte_view(source.read_source_verified(entry.source).value())));
  ASSERT_TRUE(other.put_source(byte_view(source.read_source_verified(projection.template_).value())));
  // Written under the same CID as the recorded projection, since the unchanged request still finds
  // it in the other store.
  ASSERT_TRUE(put_projection_record(other, projection));
  const auto replayed = check_request_replay(other, recorded.request);
  EXPECT_EQ(outcome(replayed), "frame storage: source absent: " + text_of(recorded.request.commitment));
}

TEST(RequestReplay, ARequestMustNameAnAcceptedDecisionLeadingToItsProjection) {
  Recorded recorded;
  FrameStore& store = recorded.session.store();
  const Cid projection = recorded.request.projection;
  const Cid other = recorded.commit.request;
  // Builds a decision whose links all name the request record and whose after names the
  // projection, applies one change, stores it, and replays a request naming it as its composition.
  const auto with = [&](auto change) {
    Decision decision;
    decision.run = decision.root = decision.catalog = decision.proposal = decision.actor = other;
    decision.policy = decision.before = other;
    decision.after = projection;
    change(decision);
    RequestRecord request = recorded.request;
    request.composition = put_record(store, decision, encode_decision).value();
    return recorded.replay(request);
  };
  const std::string refused = "frame integrity: request names a refused or different composition";
  // Refused for a refused outcome, for an after naming another record or missing, and for version
  // 2.
  EXPECT_EQ(with([](Decision& d) { d.outcome = DecisionOutcome::refused(RefusalKind::Capacity); }), refused);
  EXPECT_EQ(with([&](Decision& d) { d.after = other; }), refused);
  EXPECT_EQ(with([](Decision& d) { d.after.reset(); }), refused);
  EXPECT_EQ(with([](Decision& d) { d.version = 2; }), refused);
  // Past that check the decision's own records are read: here its catalog is not one.
  EXPECT_NE(with([](Decision&) {}), refused);
}

// An accepted composition whose records all stand, built in the session's
// store beside its recorded request: actor, policy, catalog, the submission
// carried by the proposal event, and the decision leading to the projection.
struct Composed : Recorded {
  // Written as member initialisers, so they run after the Recorded base has built the session and
  // committed the request.
  Cid actor = put_record(session.store(), Actor{"model", "harness"}, encode_actor).value();
  Cid policy = put_record(session.store(), Policy{1 << 20}, encode_policy).value();
  Cid catalog;
  Decision decision;

  // The catalog offers the recorded projection as both before and universe under the stored
  // policy. The decision names that catalog, actor and policy and keeps after equal to before. Its
  // proposal is an event carrying a submission that names the same catalog and actor.
  Composed() {
    Catalog offer;
    offer.run = offer.root = offer.request = commit.request;
    offer.before = offer.universe = request.projection;
    offer.policy = policy;
    catalog = put_record(session.store(), offer, encode_catalog).value();
    decision.run = decision.root = commit.request;
    decision.catalog = catalog;
    decision.actor = actor;
    decision.policy = policy;
    decision.before = request.projection;
    decision.after = request.projection;
    decision.proposal = proposal_event(Submission{std::nullopt, catalog, actor, Proposal{}});
  }

  // Encodes the submission and stores it as a source, makes it the payload of an event node rooted
  // at the request record, then stores the node's canonical bytes and returns their CID.
  Cid proposal_event(const Submission& submission) {
    frame::EventNode node;
    node.payload.root = commit.request;
    node.payload.payload = session.store().put_source(encode_submission(submission)).value();
    return put_canonical_record(session.store(), frame::encode_event_node(node)).value();
  }

  // Stores the decision as it stands and replays a copy of the request naming it as its
  // composition, so a test changes the decision first and calls this afterwards.
  std::string replay_decision() {
    RequestRecord composed = request;
    composed.composition = put_record(session.store(), decision, encode_decision).value();
    return replay(composed);
  }
};

TEST(RequestReplay, AnAcceptedCompositionReplaysOnlyWhileItsAttributionHolds) {
  Composed composed;
  // Unchanged, the composition passes every check and replay returns the committed body.
  EXPECT_EQ(composed.replay_decision(), composed.commit.body);

  const std::string differs = "frame integrity: request composition attribution differs";
  // Each change breaks one agreement between the decision and the records it names: the actor, the
  // policy, a queued proposal, or the catalog the submission names.
  const std::pair<const char*, std::function<void(Composed&)>> changes[] = {
      {"the decision names another actor",
       [](Composed& c) {
         c.decision.actor = put_record(c.session.store(), Actor{"other", "harness"}, encode_actor).value();
       }},
      {"the decision names another policy",
       [](Composed& c) { c.decision.policy = put_record(c.session.store(), Policy{1}, encode_policy).value(); }},
      {"the decision names a queued proposal the submission lacks",
       [](Composed& c) { c.decision.queued = c.catalog; }},
      {"the submission names another catalog",
       [](Composed& c) {
         c.decision.proposal = c.proposal_event(Submission{std::nullopt, c.actor, c.actor, Proposal{}});
       }},
  };
  for (const auto& [change, apply] : changes) {
    // A fresh Composed for each change, so every case breaks only one agreement.
    Composed changed;
    apply(changed);
    EXPECT_EQ(changed.replay_decision(), differs) << change;
  }
}

}  // namespace
}  // namespace vorn::harness
