// Minting, re-deriving and admitting units.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_json.hpp"
#include "agent-frame/src/unit_rules.hpp"

namespace vorn::frame {
namespace {

// Five bytes, so every span below is judged against a source of length 5.
const std::vector<std::uint8_t> kHello = {'h', 'e', 'l', 'l', 'o'};
// Used only as the root carried into each minted unit; it is compared by equality and never
// resolved.
const Cid kRoot = profile_cid(kDagCborCodec, std::vector<std::uint8_t>{1});

// Reduces a mint to "ok" or the error's display text, so the cases compare as strings.
std::string mint_text(DerivationOp op, std::uint64_t start, std::uint64_t end) {
  auto unit = mint_elision_unit(op, kHello, start, end, kRoot);
  return unit ? "ok" : display(unit.error());
}

// The table fixes the order of checks. The op comes first, so concise over an empty span reports
// the op. Then an empty or reversed span. Then the bounds against the 5-byte source, so [0, 6)
// fails only there.
TEST(UnitMint, ChecksOpThenEmptinessThenBounds) {
  const std::string concise =
      "v0 mints elision only: `Concise` has verification class `Ground`, which has no implementation and no "
      "calibrated threshold. Minting it would produce a unit whose check nobody can run.";
  const struct {
    DerivationOp op;
    std::uint64_t start, end;
    std::string text;
  } cases[] = {
      {DerivationOp::elide, 0, 5, "ok"},
      {DerivationOp::elide, 2, 2, "span [2, 2) covers no bytes: a unit that addresses nothing cannot be re-derived"},
      // A reversed range is empty, even when it also lies beyond the source.
      {DerivationOp::elide, 7, 6, "span [7, 6) covers no bytes: a unit that addresses nothing cannot be re-derived"},
      {DerivationOp::elide, 0, 6, "span [0, 6) does not lie within a source of 5 bytes"},
      {DerivationOp::concise, 9, 9, concise},
      {DerivationOp::generate, 0, 1,
       "v0 mints elision only: `Generate` has verification class `GroundAttest`, which has no implementation and no "
       "calibrated threshold. Minting it would produce a unit whose check nobody can run."},
  };
  for (const auto& c : cases) EXPECT_EQ(mint_text(c.op, c.start, c.end), c.text) << c.start << " " << c.end;
}

// Minting [1, 3) of "hello". The source CID is over all five raw bytes and the elided CID is over
// "el". The unit starts at depth 0 and live.
TEST(UnitMint, MintsALiveRawUnitAtDepthZero) {
  auto unit = mint_elision_unit(DerivationOp::elide, kHello, 1, 3, kRoot);
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(unit->op, DerivationOp::elide);
  EXPECT_EQ(unit->source, cid_for_raw_bytes(kHello));
  EXPECT_EQ(unit->elided, cid_for_raw_bytes(std::vector<std::uint8_t>{'e', 'l'}));
  EXPECT_EQ(unit->source.codec, kRawCodec);
  EXPECT_EQ(unit->root, kRoot);
  EXPECT_EQ(unit->span, (Span{1, 3}));
  EXPECT_EQ(unit->depth, 0u);
  EXPECT_EQ(unit->life, UnitLife::live);

  // Verifying against the same bytes gives back the selection: length 3 - 1 = 2 inside a
  // source_length of 5, with the same elided CID.
  auto selected = verify_unit_against_source(*unit, kHello);
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->start, 1u);
  EXPECT_EQ(selected->end, 3u);
  EXPECT_EQ(selected->length, 2u);
  EXPECT_EQ(selected->source_length, 5u);
  EXPECT_EQ(selected->elided, unit->elided);
}

// The order is source identity, then span, then the re-derived selection. Each later check is
// reached only by making the earlier ones pass.
TEST(UnitVerify, ChecksSourceThenSpanThenSelection) {
  const RawUnit unit = *mint_elision_unit(DerivationOp::elide, kHello, 0, 5, kRoot);
  const std::vector<std::uint8_t> other = {'h', 'e', 'l', 'l', 'x'};
  const std::vector<std::uint8_t> shorter = {'h', 'e'};

  const auto text = [](const RawUnit& u, const std::vector<std::uint8_t>& source) {
    auto verified = verify_unit_against_source(u, source);
    return verified ? "ok" : display(verified.error());
  };
  // The recomputed CID is taken over the supplied bytes, and the message gives both CIDs with the
  // supplied length.
  EXPECT_EQ(text(unit, other), "source mismatch (declared " + cid_text(unit.source) + ", recomputed " +
                                   cid_text(cid_for_raw_bytes(other)) +
                                   ") over 5 supplied bytes: this is not the material the unit was derived from");
  // The source check comes first, even where the span would not fit either.
  EXPECT_EQ(text(unit, shorter).substr(0, 16), "source mismatch ");

  // The source still matches, so the end of 9 past the 5 bytes is what gets reported.
  RawUnit beyond = unit;
  beyond.span = {2, 9};
  EXPECT_EQ(text(beyond, kHello),
            "span [2, 9) does not lie within a source of 5 bytes: the address does not resolve, so there is nothing "
            "to re-derive");
  // A reversed span fails at the same span check as an out-of-range one.
  RawUnit reversed = unit;
  reversed.span = {4, 3};
  EXPECT_EQ(text(reversed, kHello).substr(0, 11), "span [4, 3)");

  // Source and span pass, so the fault is in the re-derivation. The message gives the declared CID
  // first and then the recomputed CID of source[0..5].
  RawUnit altered = unit;
  altered.elided = cid_for_raw_bytes(other);
  EXPECT_EQ(text(altered, kHello), "re-derivation mismatch over source[0..5] (declared " + cid_text(altered.elided) +
                                       ", recomputed " + cid_text(unit.elided) + ")");

  // Op, root, depth and life are not looked at.
  RawUnit odd = unit;
  // Concise, which admission refuses, still verifies here.
  odd.op = DerivationOp::concise;
  odd.depth = 4;
  odd.life = UnitLife::withdrawn;
  EXPECT_EQ(text(odd, kHello), "ok");

  // An empty span passes verification (admission refuses it).
  RawUnit empty = unit;
  // [5, 5) lies within the bounds and selects nothing, so the matching elided CID is that of an
  // empty byte vector.
  empty.span = {5, 5};
  empty.elided = cid_for_raw_bytes({});
  EXPECT_EQ(text(empty, kHello), "ok");

  // An Unresolved error is built directly, for a source the caller could not fetch. Its display
  // names the declared CID and the given reason.
  EXPECT_EQ(display(UnitVerifyError{.kind = UnitVerifyError::Kind::Unresolved,
                                                      .declared = unit.source,
                                                      .reason = "store offline"}),
            "source " + cid_text(unit.source) + " could not be resolved: store offline");
}

// Admission checks the op first, so concise at depth 3 reports the op. Then the depth: Elide at
// depth 2 with an empty span reports the depth. Then an empty span. Life is not checked, so a
// withdrawn unit is admitted.
TEST(UnitAdmission, ChecksOpThenDepthThenSpan) {
  const RawUnit base = *mint_elision_unit(DerivationOp::elide, kHello, 1, 3, kRoot);
  const auto text = [](RawUnit unit) {
    auto admitted = admit_decoded_unit(unit);
    return admitted ? "ok" : display(admitted.error());
  };
  RawUnit concise = base;
  concise.op = DerivationOp::concise;
  concise.depth = 3;
  EXPECT_EQ(text(concise),
            "decoded unit declares `Concise` (verification class `Ground`), which v0 does not admit: its check has no "
            "implementation, so the unit would be unverifiable evidence");
  RawUnit deep_empty = base;
  deep_empty.depth = 2;
  deep_empty.span = {3, 3};
  EXPECT_EQ(text(deep_empty),
            "decoded unit declares depth 2, but `Elide` over source material implies depth 0. This is the check that "
            "the earlier generic decoding of units skipped.");
  RawUnit empty = base;
  empty.span = {4, 4};
  EXPECT_EQ(text(empty), "decoded unit's span [4, 4) covers no bytes and so addresses nothing");
  RawUnit withdrawn = base;
  withdrawn.life = UnitLife::withdrawn;
  EXPECT_EQ(text(withdrawn), "ok");
}

// Text is read as a unit and written back as JSON. Both the object form and a seven-element array
// form, with surrounding whitespace, round-trip to the same object text.
TEST(UnitAdmission, FromJsonText) {
  const RawUnit unit = *mint_elision_unit(DerivationOp::elide, kHello, 1, 3, kRoot);
  const std::string json = unit_to_json(unit);
  const auto text = [](const std::string& input) {
    auto read = raw_unit_from_json(input);
    return read ? unit_to_json(*read) : display(read.error());
  };
  std::string concise = json;
  // Replaces the op word in place; the quoted "elide" is 7 characters long.
  concise.replace(concise.find("\"elide\""), 7, "\"concise\"");
  // The array form gives the fields in the order op, source, span, elided, root, depth, life.
  std::string array = "[\"elide\",\"" + cid_text(unit.source) + "\",[1,3],\"" + cid_text(unit.elided) + "\",\"" +
                      cid_text(unit.root) + "\",0,\"live\"]";
  // six is cut at the last comma to drop life; eight appends one more element.
  std::string six = array.substr(0, array.rfind(',')) + "]";
  std::string eight = array.substr(0, array.size() - 1) + ",1]";
  const struct {
    std::string input, result;
  } cases[] = {
      {json, json},
      {" \t" + array + "\r\n", json},
      {json.substr(0, json.size() - 1) + ",\"note\":1}",
       "unknown field `note`, expected one of `op`, `source`, `span`, `elided`, `root`, `depth`, `life` at line 1 "
       "column 282"},
      {six, "invalid length 6, expected struct RawUnit with 7 elements at line 1 column 203"},
      {eight, "trailing characters at line 1 column 211"},
      {json + "x", "trailing characters at line 1 column 277"},
      {concise, display(UnitDecodeError{.kind = UnitDecodeError::Kind::UnsupportedOp,
                                                          .op = DerivationOp::concise})},
  };
  // Reading faults carry the reader's position. The concise case passes JSON reading and then
  // fails admission with UnsupportedOp.
  for (const auto& c : cases) EXPECT_EQ(text(c.input), c.result) << c.input;
}

}  // namespace
}  // namespace vorn::frame
