// Event admission: one case per rule, in the order the rules run, and the
// checks of elision events.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/src/event_rules.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::frame {
namespace {

// A dag-cbor profile CID used as the root of every test event and as the elision unit in the
// admission cases.
const Cid kRoot = profile_cid(kDagCborCodec, std::vector<std::uint8_t>{1});

// The parents' map of nodes named by their own CIDs.
ParentEventMap collect_parent_events(std::span<const EventNode* const> events) {
  // Each key is recomputed from the node itself. A node supplied twice yields one entry, as
  // ParentMapIsKeyedByRecomputedIdentity checks.
  std::vector<ParentEventMap::Entry> entries;
  for (const EventNode* event : events) entries.push_back({event_cid(*event), ParentEvent{event, true}});
  return ParentEventMap(std::move(entries));
}

EventNode event(Origin origin, EventKind kind, std::uint32_t depth, CidSet sources = {}, CidSet parents = {},
                std::uint64_t seq = 0) {
  // Every event shares the root and a fixed raw payload, so otherwise equal events differ only by
  // seq. That is why prompt and tool pass seq 1 and 2.
  return EventNode{EventBody{kRoot, origin, kind, cid_for_raw_bytes(std::vector<std::uint8_t>{7}), seq,
                             std::move(sources), depth},
                   std::move(parents)};
}

std::string admit_text(const EventNode& node, const std::vector<const EventNode*>& supplied) {
  // Gives "ok" or the displayed admission error, so each case compares as one string.
  auto admitted = admit_event(node, collect_parent_events(supplied));
  return admitted ? "ok" : display(admitted.error());
}

// A node whose sources are also its parents.
EventNode derived(Origin origin, EventKind kind, std::uint32_t depth, const std::vector<const EventNode*>& from) {
  CidSet ids;
  // Using the same set for sources and parents satisfies the rule that every source is also a
  // parent.
  for (const EventNode* parent : from) ids.insert(event_cid(*parent));
  return event(origin, kind, depth, ids, ids);
}

TEST(EventAdmission, OneCasePerRule) {
  const EventNode reply = event(Origin::model, EventKind::observation(), 0);
  const EventNode prompt = event(Origin::operator_, EventKind::observation(), 0, {}, {}, 1);
  const EventNode tool = event(Origin::tool, EventKind::observation(), 0, {}, {}, 2);
  // Supplied as a depth-1 parent, so one more derivation reaches depth 2.
  const EventNode nudge = event(Origin::harness, EventKind::intervention(), 1);  // a depth-1 event
  const Cid reply_id = event_cid(reply), prompt_id = event_cid(prompt);
  const EventKind verdict = EventKind::of_verdict(VerdictKind::answer);
  const std::string invalid = "invalid event: ";

  EventNode two_parent_verdict = derived(Origin::harness, verdict, 1, {&reply});
  // A second parent that is not a source, so that the verdict's parent count, and not its source
  // count, is what fails.
  two_parent_verdict.parents.insert(prompt_id);
  EventNode two_source_elision = derived(Origin::model, EventKind::of_elision(kRoot), 0, {&reply, &prompt});

  const struct {
    const char* what;
    EventNode node;
    std::vector<const EventNode*> supplied;
    std::string text;
  } cases[] = {
      {"source not a parent, nothing supplied", event(Origin::harness, verdict, 1, {reply_id}), {},
       invalid + "derivation sources must also be causal parents"},
      {"source not a parent, source supplied", event(Origin::harness, verdict, 1, {reply_id}), {&reply},
       invalid + "derivation sources must also be causal parents"},
      {"parent absent", event(Origin::model, EventKind::observation(), 0, {}, {reply_id, prompt_id}), {&reply},
       "event reference is absent or unauthorized: " + cid_text(prompt_id)},
      {"parents, empty map", event(Origin::model, EventKind::observation(), 0, {}, {reply_id, prompt_id}), {},
       "event reference is absent or unauthorized: " + cid_text(std::min(reply_id, prompt_id))},
      {"external observation", event(Origin::operator_, EventKind::observation(), 0), {}, "ok"},
      {"observation with unnamed supplied events", event(Origin::tool, EventKind::observation(), 0), {&reply}, "ok"},
      {"harness observation", event(Origin::harness, EventKind::observation(), 0), {},
       invalid + "observations must be external and have no derivation sources"},
      {"observation with a source", derived(Origin::model, EventKind::observation(), 0, {&reply}), {&reply},
       invalid + "observations must be external and have no derivation sources"},
      {"observation at depth 1", event(Origin::model, EventKind::observation(), 1), {},
       "event declares depth 1, but its derivation implies 0"},
      {"operator intervention", event(Origin::operator_, EventKind::intervention(), 1), {},
       invalid + "generated interventions and verdicts must have harness origin"},
      {"intervention at depth 0", event(Origin::harness, EventKind::intervention(), 0), {},
       "event declares depth 0, but its derivation implies 1"},
      {"intervention", event(Origin::harness, EventKind::intervention(), 1), {}, "ok"},
      {"intervention over depth 1", derived(Origin::harness, EventKind::intervention(), 1, {&nudge}), {&nudge},
       "event generation depth 2 exceeds the bound of one"},
      {"verdict", derived(Origin::harness, verdict, 1, {&reply}), {&reply}, "ok"},
      {"model verdict", derived(Origin::model, verdict, 1, {&reply}), {&reply},
       invalid + "generated interventions and verdicts must have harness origin"},
      {"verdict without source", event(Origin::harness, verdict, 1), {},
       invalid + "operation requires exactly one derivation source"},
      {"verdict with two parents", two_parent_verdict, {&reply, &prompt},
       invalid + "a verdict must name exactly one model reply observation as its parent"},
      {"verdict over a tool observation", derived(Origin::harness, verdict, 1, {&tool}), {&tool},
       invalid + "a verdict must name exactly one model reply observation as its parent"},
      {"retrieval changing origin", derived(Origin::harness, EventKind::retrieval(), 0, {&prompt}), {&prompt},
       invalid + "retrieval and elision must preserve source origin"},
      {"retrieval", derived(Origin::operator_, EventKind::retrieval(), 0, {&prompt}), {&prompt}, "ok"},
      {"retrieval of depth 1", derived(Origin::harness, EventKind::retrieval(), 1, {&nudge}), {&nudge}, "ok"},
      {"retrieval declaring another depth", derived(Origin::operator_, EventKind::retrieval(), 1, {&prompt}),
       {&prompt}, "event declares depth 1, but its derivation implies 0"},
      {"elision with two sources", two_source_elision, {&reply, &prompt},
       invalid + "operation requires exactly one derivation source"},
      {"elision", derived(Origin::model, EventKind::of_elision(kRoot), 0, {&reply}), {&reply}, "ok"},
  };
  // The `what` label is streamed with a failing comparison to name the case.
  for (const auto& c : cases) EXPECT_EQ(admit_text(c.node, c.supplied), c.text) << c.what;
}

TEST(EventAdmission, ParentMapIsKeyedByRecomputedIdentity) {
  const EventNode reply = event(Origin::model, EventKind::observation(), 0);
  const EventNode other = event(Origin::model, EventKind::observation(), 0, {}, {}, 5);
  // Supplying the same node twice yields a single entry, keyed by its recomputed CID.
  const ParentEventMap once = collect_parent_events(std::vector<const EventNode*>{&reply, &reply});
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once.begin()->id, event_cid(reply));

  // An entry that is not what its key says is caught when it is named.
  ParentEventMap forged;
  // The entry is stored under reply's CID but holds a node with another seq. The mismatch surfaces
  // only when a child names that CID.
  add_parent_event(forged, event_cid(reply), other);
  const EventNode child = event(Origin::model, EventKind::observation(), 0, {}, {event_cid(reply)});
  auto admitted = admit_event(child, forged);
  ASSERT_FALSE(admitted.has_value());
  EXPECT_EQ(display(admitted.error()),
            "event reference " + cid_text(event_cid(reply)) + " resolves to " + cid_text(event_cid(other)));
}

TEST(EventAdmission, DepthSaturatesInsteadOfWrapping) {
  // A parent declaring the largest depth: one deeper stays the largest depth.
  const EventNode deepest = event(Origin::harness, EventKind::intervention(), 0xFFFFFFFF);
  // The declared depth of 0 is irrelevant: the error reports the derived depth, which stays at
  // 4294967295 rather than wrapping.
  auto admitted = admit_event(derived(Origin::harness, EventKind::intervention(), 0, {&deepest}),
                              collect_parent_events(std::vector<const EventNode*>{&deepest}));
  ASSERT_FALSE(admitted.has_value());
  EXPECT_EQ(display(admitted.error()), "event generation depth 4294967295 exceeds the bound of one");
}

TEST(EventFromCanonical, ChecksBytesBeforeAnyRule) {
  const EventNode reply = event(Origin::model, EventKind::observation(), 0);
  const EventNode verdict = derived(Origin::harness, EventKind::of_verdict(VerdictKind::question), 1, {&reply});
  const ParentEventMap parents = collect_parent_events(std::vector<const EventNode*>{&reply});
  const auto text = [](std::span<const std::uint8_t> bytes, const ParentEventMap& map) {
    // Success is shown as "ok" plus the node's CID, so the identity can be compared as well as
    // acceptance.
    auto node = event_from_canonical(bytes, map);
    return node ? "ok " + cid_text(node->id()) : display(node.error());
  };
  const std::vector<std::uint8_t> bytes = encode_event_node(verdict);
  EXPECT_EQ(text(bytes, parents), "ok " + cid_text(event_cid(verdict)));
  // The same valid bytes fail with an empty map, at the unresolved reply parent.
  EXPECT_EQ(text(bytes, {}), "event reference is absent or unauthorized: " + cid_text(event_cid(reply)));

  // seq 0 rewritten with a one-byte argument: valid CBOR, not canonical; the
  // missing parent is never reached.
  const std::string hex = testing::to_hex(bytes);
  // The replacement 1800 is 0 with a one-byte argument: the same number, in non-canonical form.
  const std::string seq = "63736571" "00";  // "seq" 0
  ASSERT_NE(hex.find(seq), std::string::npos);
  std::string longer = hex;
  longer.replace(hex.find(seq), seq.size(), "63736571" "1800");
  // The parent map is empty here, yet the canonical fault is reported, so the byte check runs
  // before any parent lookup.
  EXPECT_EQ(text(testing::from_hex(longer), {}),
            "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)");
}

TEST(ElisionEvent, ChecksKindBindingThenBytes) {
  const std::vector<std::uint8_t> material = {'a', 'b', 'c', 'd'};
  EventNode source_event = event(Origin::tool, EventKind::observation(), 0);
  source_event.payload.payload = cid_for_raw_bytes(material);
  // The unit elides positions 1 to 3 of the four bytes; the check below reports length 2 for it.
  const RawUnit unit = *mint_elision_unit(DerivationOp::elide, material, 1, 3, kRoot);
  // The elision copies the tool origin of its source and names the unit's CID in its kind.
  const EventNode elision = derived(Origin::tool, EventKind::of_elision(unit_cid(unit)), 0, {&source_event});
  const auto text = [&](const EventNode& e, const RawUnit& u, const EventNode& s,
                        const std::vector<std::uint8_t>& bytes) {
    auto checked = verify_elision_event(e, u, s, bytes);
    return checked ? "ok " + std::to_string(checked->length) : display(checked.error());
  };
  // Changing the root, the unit's span, or the source event's seq all give this one message.
  const std::string mismatch = "invalid event: elision unit, source, or root does not match the event";

  EXPECT_EQ(text(elision, unit, source_event, material), "ok 2");
  EXPECT_EQ(text(source_event, unit, source_event, material), "invalid event: event is not an elision");
  EventNode other_root = elision;
  other_root.payload.root = profile_cid(kDagCborCodec, std::vector<std::uint8_t>{2});
  EXPECT_EQ(text(other_root, unit, source_event, material), mismatch);
  RawUnit other_unit = unit;
  other_unit.span = {0, 3};
  EXPECT_EQ(text(elision, other_unit, source_event, material), mismatch);
  EventNode stranger = source_event;
  stranger.payload.seq = 9;
  EXPECT_EQ(text(elision, unit, stranger, material), mismatch);
  // The unit's bytes are checked last, with the unit's own message.
  const std::vector<std::uint8_t> changed = {'a', 'b', 'c', 'e'};
  // Only the prefix is compared, because the unit check's message continues with details after the
  // parenthesis.
  EXPECT_EQ(text(elision, unit, source_event, changed).substr(0, 17), "source mismatch (");
}

}  // namespace
}  // namespace vorn::frame
