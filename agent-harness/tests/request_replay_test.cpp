#include "agent-harness/src/request_replay.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/composition_records.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/session.hpp"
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

  Recorded() {
    commit = session
                 .record_rendered_request(json_of(R"({"model":"m"})"), "anthropic",
                                          messages_of(R"([{"role":"system","content":"S"},)"
                                                      R"({"role":"user","content":"q"}])"))
                 .value();
    request = load_request_record(session.store(), commit.request).value();
  }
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
  EXPECT_EQ(recorded.replay(request), kDiffers);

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
  ASSERT_TRUE(put_projection_record(other, projection));
  const auto replayed = check_request_replay(other, recorded.request);
  EXPECT_EQ(outcome(replayed), "frame storage: source absent: " + text_of(recorded.request.commitment));
}

TEST(RequestReplay, ARequestMustNameAnAcceptedDecisionLeadingToItsProjection) {
  Recorded recorded;
  FrameStore& store = recorded.session.store();
  const Cid projection = recorded.request.projection;
  const Cid other = recorded.commit.request;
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
  EXPECT_EQ(with([](Decision& d) { d.outcome = DecisionOutcome::refused(RefusalKind::Capacity); }), refused);
  EXPECT_EQ(with([&](Decision& d) { d.after = other; }), refused);
  EXPECT_EQ(with([](Decision& d) { d.after.reset(); }), refused);
  EXPECT_EQ(with([](Decision& d) { d.version = 2; }), refused);
  // Past that check the decision's own records are read: here its catalog is not one.
  EXPECT_NE(with([](Decision&) {}), refused);
}

}  // namespace
}  // namespace vorn::harness
