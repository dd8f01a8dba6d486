/*
 * Tests the typed loaders that read stored records back as root events, event nodes and
 * derivations, checking both what loads and the exact display text of each refusal. A
 * directory-backed store lets the test plant files whose bytes disagree with the CID that names
 * them, are not canonical, or carry an extra key, so that each step of a load can fail on its own.
 * Derivations are built through a small helper that keeps one source and one root and changes one
 * field per case. A last test pins the texts that the UTF-8, JSON and packet error converters
 * produce.
 */
#include "agent-harness/src/typed_load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/tests/journal_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/json/error.hpp"
#include "platform/json/reader.hpp"
#include "platform/testing/hex.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;
using frame::Cid;
using vorn::testing::from_hex;

// Turns a load result into one comparable string, "loads" or the error's display text, so
// successes and failures can share one table of expected strings.
template <class T>
std::string shown(const std::expected<T, HarnessError>& result) {
  return result ? "loads" : result.error().display();
}

// Copies the encoded bytes unchanged into a string, so they can be planted as a file's contents.
std::string file_of(const std::vector<std::uint8_t>& bytes) { return std::string(char_view(bytes)); }

TEST(TypedLoad, EachStepFailsAsStorage) {
  StoreSetup setup(Backend::memory_env);  // a directory, so that files can be planted
  FrameStore store = setup.open(1 << 20).value();
  const frame::RootEvent root{frame::RootKind::harness_event, raw_cid(1), 0};
  // The genuinely stored root; its CID is the "computed" identity in every verification case below
  // that plants these same bytes.
  const Cid root_cid = put_root_record(store, root).value();
  const auto root_bytes = frame::encode_root_event(root);

  frame::EventNode node;
  node.payload.root = root_cid;
  node.payload.payload = raw_cid(2);
  node.parents = {record_cid(3)};
  // The payload and parent are synthetic CIDs that are never stored, yet the node still loads at
  // the check below, so loading an event node does not fetch either of them.
  const Cid node_cid = put_record(store, node, &frame::encode_event_node).value();

  // A raw CID over the root's bytes, and a CID whose file holds the root's bytes.
  const Cid raw_named = frame::profile_cid(frame::kRawCodec, root_bytes);
  // The digest is taken over the right bytes, but under the raw codec; verification recomputes a
  // record CID, gets root_cid, and refuses the file.
  setup.plant(text_of(raw_named) + ".cbor", file_of(root_bytes));
  const Cid altered = record_cid(4);
  // The same bytes filed under an unrelated record CID stand for a file changed after storing.
  setup.plant(text_of(altered) + ".cbor", file_of(root_bytes));
  const std::string unsorted = "a2 6162 01 6161 02";  // {"b": 1, "a": 2}
  // The CID is computed over the unsorted bytes themselves, so content verification passes and
  // only the canonical check can refuse them.
  const Cid unsorted_cid = record_cid(std::string(char_view(from_hex(unsorted))));
  setup.plant(text_of(unsorted_cid) + ".cbor", file_of(from_hex(unsorted)));
  // The node with an extra envelope key.
  std::string extra_hex = vorn::testing::to_hex(frame::encode_event_node(node));
  // Replacing the first byte with a3 turns the node's two-entry map into a three-entry one, and
  // the new key and a zero value are appended after the old entries; put_canonical_record accepts
  // it, so the refusal must come from the typed read, whose decoded node no longer re-encodes to
  // this CID.
  extra_hex = "a3" + extra_hex.substr(2) + text_hex("zzzzzzzz") + "00";
  const Cid extra = put_canonical_record(store, from_hex(extra_hex)).value();

  const std::string fs = "frame storage: ";
  const std::string dec = fs + "failed to decode value from canonical dag-cbor: ";
  EXPECT_EQ(shown(load_root_event(store, root_cid)), "loads");
  EXPECT_EQ(load_root_event(store, root_cid), root);
  EXPECT_EQ(load_event_node(store, node_cid), node);
  // Loading the node's CID as a root fails while decoding, because typed decoding refuses the
  // unknown `parents` field instead of skipping it.
  const struct {
    const char* what;
    std::string result;
    std::string expected;
  } cases[] = {
      {"absent", shown(load_root_event(store, record_cid(9))), fs + "node not found: " + text_of(record_cid(9))},
      {"a raw CID, whatever its digest", shown(load_root_event(store, raw_named)),
       fs + "content verification failed: expected " + text_of(raw_named) + ", computed " + text_of(root_cid)},
      {"bytes changed after storing", shown(load_root_event(store, altered)),
       fs + "content verification failed: expected " + text_of(altered) + ", computed " + text_of(root_cid)},
      {"not canonical", shown(load_root_event(store, unsorted_cid)),
       fs + "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"},
      {"another record", shown(load_root_event(store, node_cid)),
       dec + "Msg(\"unknown field `parents`, expected one of `kind`, `content`, `seq`\")"},
      {"an extra envelope key", shown(load_event_node(store, extra)),
       fs + "typed read did not preserve the identity named by " + text_of(extra)},
  };
  // `what` names the failing case, since otherwise the entries differ only in long strings.
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

// A store holding a source, a run's root event and that root's material.
struct DerivationStore {
  // Members initialise in declaration order, so the store has to come first: source and root are
  // written into it.
  FrameStore store = open_store_memory(1 << 20).value();
  // Ten bytes, so a valid span has start < end <= 10.
  std::string text = "0123456789";
  Cid source = store.put_source(byte_view(text)).value();
  // The root's material is a stored "{}" source, so the derivation's root names a root record that
  // is present.
  Cid root = put_root_record(store, {frame::RootKind::harness_event, store.put_source(byte_view("{}")).value(), 0})
                 .value();

  frame::Derivation over(std::uint64_t start, std::uint64_t end) const {
    // For example, over(2, 5) selects substr(2, 3) == "234"; the empty span over(5, 5) and the
    // overlong over(2, 11) fall back to an empty selection, which still lets the record be built
    // so the loader can refuse it.
    const std::string selected = start < end && end <= text.size() ? text.substr(start, end - start) : "";
    return {frame::DerivationOp::elide, source, {start, end}, frame::cid_for_raw_bytes(byte_view(selected)), root};
  }
  std::string load(const frame::Derivation& derivation) {
    // Stores the derivation through the normal writer, then loads it back as a result string.
    return shown(load_derivation(store, put_derivation_record(store, derivation).value()));
  }
};

TEST(TypedLoad, ADerivationIsMintedAgainFromItsSource) {
  DerivationStore s;
  // The loader mints the unit again from its source; a freshly minted unit has depth 0 and is
  // live.
  const auto unit = load_derivation(s.store, put_derivation_record(s.store, s.over(2, 5)).value());
  ASSERT_TRUE(unit) << unit.error().display();
  EXPECT_EQ(unit->derivation(), s.over(2, 5));
  EXPECT_EQ(unit->depth, 0u);
  EXPECT_EQ(unit->life, frame::UnitLife::live);

  frame::Derivation concise = s.over(2, 5);
  concise.op = frame::DerivationOp::concise;
  frame::Derivation substituted = s.over(2, 5);
  // "345" is bytes [3, 6), not the "234" that [2, 5) selects, so the recomputed selection does not
  // match.
  substituted.elided = frame::cid_for_raw_bytes(byte_view("345"));
  frame::Derivation sourceless = s.over(2, 5);
  sourceless.source = raw_cid(7);
  frame::Derivation rootless = s.over(2, 5);
  rootless.root = record_cid(8);
  // A hand-written derivation without its `elided` link; sorted_map_hex puts the keys in order, so
  // the record is canonical and only typed decoding can refuse it.
  const Entries stored = {{"op", text_hex("elide")},
                          {"root", link_hex(s.root)},
                          {"span", sorted_map_hex({{"start", "02"}, {"end", "05"}})},
                          {"source", link_hex(s.source)}};
  Entries span_as_text = stored;
  // Index 2 is the `span` entry. Adding `elided` back afterwards leaves the text span as the only
  // fault, which the decoder reports as a mismatch against CBOR major type 5, a map.
  span_as_text[2].second = text_hex("x");
  span_as_text.push_back({"elided", link_hex(s.over(2, 5).elided)});
  const std::string dec = "frame storage: failed to decode value from canonical dag-cbor: ";
  // Writes the raw map without put_derivation_record, so the failure comes from decoding, not from
  // the integrity checks.
  const auto stored_load = [&](const Entries& entries) {
    return shown(load_derivation(s.store, put_canonical_record(s.store, from_hex(sorted_map_hex(entries))).value()));
  };
  const struct {
    const char* what;
    std::string result;
    std::string expected;
  } cases[] = {
      {"an empty span", s.load(s.over(5, 5)),
       "frame integrity: span [5, 5) covers no bytes: a unit that addresses nothing cannot be re-derived"},
      {"a span past the source", s.load(s.over(2, 11)),
       "frame integrity: span [2, 11) does not lie within a source of 10 bytes"},
      {"another operation", s.load(concise),
       "frame integrity: v0 mints elision only: `Concise` has verification class `Ground`, which has no "
       "implementation and no calibrated threshold. Minting it would produce a unit whose check nobody can run."},
      {"selected bytes that are not the span's", s.load(substituted), "frame integrity: unit source substitution"},
      {"an absent source", s.load(sourceless), "frame storage: source absent: " + text_of(raw_cid(7))},
      {"an absent root", s.load(rootless), "frame storage: node not found: " + text_of(record_cid(8))},
      {"no selection", stored_load(stored), dec + "Msg(\"missing field `elided`\")"},
      {"a span that is a text", stored_load(span_as_text), dec + "Mismatch { expect_major: 5, byte: 97 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST(IntegrityErrors, KeepTheTextsOfTheFailuresTheyCarry) {
  // Calls error() on the validation result, so only invalid UTF-8 may be passed to this lambda.
  const auto utf8 = [](std::string_view bytes) { return utf8_error_to_integrity(text::validate_utf8(bytes).error()); };
  const struct {
    HarnessError error;
    std::string text;
  } cases[] = {
      {utf8("\xff"), "frame integrity: invalid utf-8 sequence of 1 bytes from index 0"},
      {utf8("a\xe2\x82"), "frame integrity: incomplete utf-8 byte sequence from index 1"},
      {json_error_to_integrity(json::parse("[1,").error()), "frame integrity: EOF while parsing a value at line 1 column 3"},
      {json_error_to_integrity(json::Error("unknown variant `x`, expected `y`")),
       "frame integrity: unknown variant `x`, expected `y`"},
      {packet_error_to_integrity(2),
       "frame integrity: decoded packet has 2 parents: v0 mints a CHAIN, so a packet has zero parents (genesis) or "
       "exactly one. A node with several has no single `prior`, so it is neither genesis nor following \u2014 a third "
       "state no constructor can mint and no forensic reader can name."},
  };
  // Each converter prefixes "frame integrity: " and keeps the text it wraps, for example the
  // truncated three-byte sequence starting at index 1 in "a\xe2\x82".
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
}  // namespace vorn::harness
