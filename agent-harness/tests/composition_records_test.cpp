/*
 * Tests the composition records' canonical DAG-CBOR forms: exact bytes and key order, loads that
 * give back what was stored, the decoder's refusals of malformed records, and the derivation of
 * catalog pages and cards. Fixtures build a catalog, a decision and a proposal from numbered test
 * CIDs. The refusal tests write records byte by byte with hex helpers: `text_hex` for texts,
 * `link_hex` for links, `sorted_map_hex` for maps, and `with_entry` and `without_entry` for
 * one-key edits. This shows the readers bytes that the encoders never write.
 */
#include "agent-harness/src/composition_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-harness/src/catalog_pages.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/tests/composition_writers.hpp"
#include "agent-harness/tests/journal_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/json/reader.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;
using vorn::testing::from_hex;
using vorn::testing::to_hex;

// Eleven keys are present, including null ones: every optional link is null except that `offered`
// is absent. The one entry spans bytes 0 to 3 of a user message.
Catalog catalog() {
  return {std::nullopt, record_cid(1), record_cid(2), record_cid(3), std::nullopt, record_cid(4), record_cid(5),
          record_cid(6), std::nullopt, std::nullopt, std::nullopt, {{record_cid(7), raw_cid(7), "user", {0, 3}}}};
}

// Only the links are set; the outcome and other fields keep the struct's defaults, which the tests
// below read as Accepted.
Decision decision() {
  Decision d;
  d.run = record_cid(1);
  d.root = record_cid(2);
  d.catalog = record_cid(3);
  d.proposal = record_cid(4);
  d.actor = record_cid(5);
  d.policy = record_cid(6);
  d.before = record_cid(7);
  return d;
}

Proposal proposal() {
  return {std::nullopt, {{record_cid(8), ChangeAction::Park, "too long"}, {record_cid(9), ChangeAction::Include, ""}},
          std::nullopt};
}

TEST(CompositionRecordBytes, FixedFormsAndKeyOrders) {
  Catalog continued = catalog();
  continued.offered = record_cid(9);
  const Page page{record_cid(1), std::nullopt, 0, std::nullopt, {}};
  Page later = page;
  later.next_offset = 24;
  Decision refused = decision();
  refused.outcome = DecisionOutcome::refused(RefusalKind::Stale);
  Decision queued = decision();
  queued.queued = record_cid(8);
  queued.bytes = std::uint64_t{1} << 32;
  const std::string catalog_hex = to_hex(encode_catalog(catalog()));
  const std::string continued_hex = to_hex(encode_catalog(continued));
  const std::string decision_hex = to_hex(encode_decision(decision()));
  const auto contains = [](const std::string& bytes, const std::string& part) {
    return bytes.find(hex(part)) != std::string::npos;
  };

  // Map keys are ordered shortest first, so "model" comes before "harness". 4096 needs a two-byte
  // unsigned (19 10 00), as does 1000 (19 03 e8).
  EXPECT_EQ(to_hex(encode_actor({"m", "h"})), hex("a2 65 6d 6f 64 65 6c 61 6d 67 68 61 72 6e 65 73 73 61 68"));
  EXPECT_EQ(to_hex(encode_policy({4096})), hex("a1 69 6d 61 78 5f 62 79 74 65 73 19 10 00"));
  EXPECT_EQ(to_hex(encode_policy({1000})), hex("a1 69 6d 61 78 5f 62 79 74 65 73 19 03 e8"));
  // The page's five keys are ordered by length and then by bytes. Its absent `next_offset` and
  // `expected_head` are written as null (f6), and no cards gives an empty array (80).
  EXPECT_EQ(to_hex(encode_page(page)),
            hex("a5" + text_hex("cards") + "80" + text_hex("offset") + "00" + text_hex("catalog") +
                link_hex(record_cid(1)) + text_hex("next_offset") + "f6" + text_hex("expected_head") + "f6"));
  // 24 is just past the values CBOR packs into the first byte, so it takes a one-byte extension:
  // 18 18.
  EXPECT_TRUE(contains(to_hex(encode_page(later)), text_hex("next_offset") + "18 18"));
  // The catalog is a map of 11 keys (ab). Setting `offered` adds a twelfth key (ac), so `offered`
  // is left out, not written as null, when absent.
  EXPECT_EQ(catalog_hex.substr(0, 2), "ab");
  EXPECT_EQ(continued_hex.substr(0, 2), "ac");
  // `offered` sorts between `entries` and `request`.
  EXPECT_LT(continued_hex.find(hex(text_hex("entries"))), continued_hex.find(hex(text_hex("offered"))));
  EXPECT_LT(continued_hex.find(hex(text_hex("offered"))), continued_hex.find(hex(text_hex("request"))));
  // A decision has 17 keys (b1), and a queued link adds an eighteenth (b2).
  EXPECT_EQ(decision_hex.substr(0, 2), "b1");
  EXPECT_EQ(to_hex(encode_decision(queued)).substr(0, 2), "b2");
  // An accepted outcome is a bare text, while a refusal is a one-entry map from "Refused" to its
  // kind.
  EXPECT_TRUE(contains(decision_hex, "67 6f 75 74 63 6f 6d 65 68 41 63 63 65 70 74 65 64"));
  EXPECT_TRUE(contains(to_hex(encode_decision(refused)),
                       "67 6f 75 74 63 6f 6d 65 a1 67 52 65 66 75 73 65 64 65 53 74 61 6c 65"));
  EXPECT_TRUE(contains(decision_hex, text_hex("elisions") + "80"));
  // 2^32 does not fit in four bytes, so `bytes` takes the eight-byte form 1b.
  EXPECT_TRUE(contains(to_hex(encode_decision(queued)), text_hex("bytes") + "1b 0000000100000000"));
  const Submission submission{std::nullopt, record_cid(1), record_cid(2), proposal()};
  // Without a queued link, a submission holds only its catalog, actor and proposal.
  EXPECT_EQ(to_hex(encode_submission(submission)).substr(0, 2), "a3");
}

// Round trips through the store, with every optional field of the catalog and the accepted
// decision set.
TEST(CompositionRecordLoads, EveryRecordReadsBackAsWritten) {
  FrameStore store = open_store_memory(1 << 20).value();
  Catalog full = catalog();
  full.offered = record_cid(10);
  full.expected_head = record_cid(11);
  full.context_revision = record_cid(12);
  full.pin_revision = record_cid(13);
  full.pins = record_cid(14);
  const Page page{record_cid(1), record_cid(2), 60, 64,
                  {{"bafy", true, false, 12, "{\"role\":\"user\"}"}, {"x", false, true, 0, ""}}};
  Decision accepted = decision();
  accepted.queued = record_cid(20);
  accepted.expected_head = record_cid(21);
  accepted.objective_ref = "goal";
  accepted.after = record_cid(22);
  accepted.elisions = {{record_cid(23), record_cid(24)}, {record_cid(23), record_cid(25)}};
  Decision refused = decision();
  refused.outcome = DecisionOutcome::refused(RefusalKind::NoProgress);
  const Queued queued{record_cid(1), {"model", "harness"}, proposal()};

  EXPECT_EQ(load_catalog(store, put_record(store, catalog(), &encode_catalog).value()), catalog());
  EXPECT_EQ(load_catalog(store, put_record(store, full, &encode_catalog).value()), full);
  EXPECT_EQ(load_catalog_page(store, put_record(store, page, &encode_page).value()), page);
  EXPECT_EQ(load_max_bytes(store, put_record(store, Policy{4096}, &encode_policy).value()), 4096u);
  EXPECT_EQ(load_actor(store, put_record(store, Actor{"m", "h"}, &encode_actor).value()), (Actor{"m", "h"}));
  EXPECT_EQ(load_queued(store, put_record(store, queued, &encode_queued).value()), queued);
  EXPECT_EQ(load_decision(store, put_record(store, accepted, &encode_decision).value()), accepted);
  EXPECT_EQ(load_decision(store, put_record(store, refused, &encode_decision).value()), refused);
  // A submission is decoded from bytes, not from the store, both with and without a queued link.
  for (const auto& queued_link : {std::optional<Cid>{}, std::optional<Cid>{record_cid(3)}}) {
    const Submission submission{queued_link, record_cid(1), record_cid(2), proposal()};
    EXPECT_EQ(load_submission(encode_submission(submission)), submission);
  }
}

// Records are built from hex by hand, so each case feeds a reader exactly one malformed field.
// Each case compares the reader's full error text.
TEST(CompositionRecordLoads, RefusalsOfTheReaders) {
  FrameStore store = open_store_memory(1 << 20).value();
  const std::string dec = "frame storage: failed to decode value from canonical dag-cbor: ";
  const auto msg = [&](const std::string& text) { return dec + "Msg(\"" + text + "\")"; };
  const auto stored = [&](const Entries& entries) {
    // Puts the sorted map's bytes into the store as given, and returns the CID that the readers
    // will load.
    return put_canonical_record(store, from_hex(sorted_map_hex(entries))).value();
  };
  const auto shown = [](const auto& loaded) { return loaded ? std::string("loads") : loaded.error().display(); };
  // The error given when a record decodes but does not re-encode to the bytes its CID names.
  const auto identity = [](const Cid& cid) {
    return "frame storage: typed read did not preserve the identity named by " + text_of(cid);
  };
  const Entries actor = {{"model", text_hex("m")}, {"harness", text_hex("h")}};
  const Entries change = {{"occurrence", link_hex(record_cid(1))}, {"action", text_hex("Park")}, {"reason", "60"}};
  const Entries proposal_fields = {{"expected_head", "f6"}, {"changes", "81" + sorted_map_hex(change)}, {"inverse", "f6"}};
  const Entries card = {{"cid", text_hex("b")}, {"parked", "f4"}, {"required", "f5"}, {"bytes", "00"}, {"preview", "60"}};
  const Entries page = {{"catalog", link_hex(record_cid(1))}, {"expected_head", "f6"}, {"offset", "00"},
                        {"next_offset", "f6"}, {"cards", "81" + sorted_map_hex(card)}};
  const Entries catalog_fields = {
      {"run", link_hex(record_cid(1))},      {"root", link_hex(record_cid(2))},   {"request", link_hex(record_cid(3))},
      {"expected_head", "f6"},               {"before", link_hex(record_cid(4))}, {"universe", link_hex(record_cid(5))},
      {"policy", link_hex(record_cid(6))},   {"context_revision", "f6"},          {"pin_revision", "f6"},
      {"pins", "f6"},                        {"entries", "80"}};
  Entries decision_fields = {{"version", "01"},           {"run", link_hex(record_cid(1))},
                             {"root", link_hex(record_cid(2))}, {"expected_head", "f6"},
                             {"catalog", link_hex(record_cid(3))}, {"proposal", link_hex(record_cid(4))},
                             {"actor", link_hex(record_cid(5))},   {"objective_ref", "f6"},
                             {"context_revision", "f6"},           {"pin_revision", "f6"},
                             {"pins", "f6"},                       {"policy", link_hex(record_cid(6))},
                             {"before", link_hex(record_cid(7))},  {"after", "f6"},
                             {"outcome", text_hex("Accepted")},    {"elisions", "80"},
                             {"bytes", "00"}};
  // The decoder's list of the eighteen decision keys, reported for an unknown key.
  const std::string eighteen =
      "one of `queued`, `version`, `run`, `root`, `expected_head`, `catalog`, `proposal`, `actor`, `objective_ref`, "
      "`context_revision`, `pin_revision`, `pins`, `policy`, `before`, `after`, `outcome`, `elisions`, `bytes`";
  const std::string raw_profile = "CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55";
  const Entries queued = {{"catalog", link_hex(record_cid(1))}, {"actor", sorted_map_hex(actor)},
                          {"proposal", sorted_map_hex(proposal_fields)}};

  // The unaltered field sets load, so each failure below comes from its single edit.
  ASSERT_EQ(shown(load_decision(store, stored(decision_fields))), "loads");
  ASSERT_EQ(shown(load_catalog(store, stored(catalog_fields))), "loads");
  ASSERT_EQ(shown(load_catalog_page(store, stored(page))), "loads");
  ASSERT_EQ(shown(load_queued(store, stored(queued))), "loads");

  // Replaces the action of the one change, nested inside the queued record's proposal.
  const auto with_action = [&](const std::string& action) {
    const Entries changed = with_entry(proposal_fields, "changes", "81" + sorted_map_hex(with_entry(change, "action", action)));
    return stored(with_entry(queued, "proposal", sorted_map_hex(changed)));
  };
  // These records decode but are not the encoders' fixed forms. `offered` and `queued` must be
  // left out when absent, while `pins`, `next_offset`, `objective_ref` and `expected_head` must be
  // written as null. Any other form fails the identity check after decoding.
  const Cid catalog_null_offered = stored(with_entry(catalog_fields, "offered", "f6"));
  const Cid catalog_without_pins = stored(without_entry(catalog_fields, "pins"));
  const Cid page_without_next = stored(without_entry(page, "next_offset"));
  const Cid decision_null_queued = stored(with_entry(decision_fields, "queued", "f6"));
  const Cid decision_without_objective = stored(without_entry(decision_fields, "objective_ref"));
  const Cid proposal_without_head =
      stored(with_entry(queued, "proposal", sorted_map_hex(without_entry(proposal_fields, "expected_head"))));
  const struct {
    const char* what;
    std::string result;
    std::string expected;
  } cases[] = {
      {"a decision with an extra key", shown(load_decision(store, stored(with_entry(decision_fields, "note", "60")))),
       msg("unknown field `note`, expected " + eighteen)},
      {"a decision without elisions", shown(load_decision(store, stored(without_entry(decision_fields, "elisions")))),
       msg("missing field `elisions`")},
      {"a version of 2^32", shown(load_decision(store, stored(with_entry(decision_fields, "version", "1b0000000100000000")))),
       dec + "CastOverflow"},
      {"a raw link in a decision", shown(load_decision(store, stored(with_entry(decision_fields, "before", link_hex(raw_cid(7)))))),
       msg(raw_profile)},
      {"an unknown refusal",
       shown(load_decision(store, stored(with_entry(decision_fields, "outcome", "a1" + text_hex("Refused") + text_hex("Late"))))),
       msg("unknown variant `Late`, expected one of `Stale`, `InvalidChange`, `RequiredInput`, `Capacity`, "
           "`NoProgress`, `Unsupported`")},
      {"an unknown outcome", shown(load_decision(store, stored(with_entry(decision_fields, "outcome", text_hex("Done"))))),
       msg("unknown variant `Done`, expected `Accepted` or `Refused`")},
      {"an outcome that is a number", shown(load_decision(store, stored(with_entry(decision_fields, "outcome", "00")))),
       dec + "TypeMismatch { name: \"enum\", byte: 0 }"},
      {"an elision with an extra key",
       shown(load_decision(store, stored(with_entry(decision_fields, "elisions",
                                              "81" + sorted_map_hex({{"unit", link_hex(record_cid(1))},
                                                                     {"occurrence", link_hex(record_cid(2))},
                                                                     {"why", "60"}}))))),
       msg("unknown field `why`, expected `occurrence` or `unit`")},
      {"a catalog with a raw pin revision",
       shown(load_catalog(store, stored(with_entry(catalog_fields, "pin_revision", link_hex(raw_cid(1)))))), msg(raw_profile)},
      {"a catalog with an extra key", shown(load_catalog(store, stored(with_entry(catalog_fields, "extra", "00")))),
       msg("unknown field `extra`, expected one of `offered`, `run`, `root`, `request`, `expected_head`, `before`, "
           "`universe`, `policy`, `context_revision`, `pin_revision`, `pins`, `entries`")},
      {"a page without cards", shown(load_catalog_page(store, stored(without_entry(page, "cards")))),
       msg("missing field `cards`")},
      {"a card parked by a number",
       shown(load_catalog_page(store, stored(with_entry(page, "cards", "81" + sorted_map_hex(with_entry(card, "parked", "00")))))),
       dec + "TypeMismatch { name: \"bool\", byte: 0 }"},
      {"a card whose cid is a link",
       shown(load_catalog_page(
           store, stored(with_entry(page, "cards", "81" + sorted_map_hex(with_entry(card, "cid", link_hex(record_cid(1)))))))),
       dec + "Mismatch { expect_major: 3, byte: 216 }"},
      {"a policy with another key",
       shown(load_max_bytes(store, stored({{"max_bytes", "00"}, {"min_bytes", "00"}}))),
       msg("unknown field `min_bytes`, expected `max_bytes`")},
      {"an actor with a third key", shown(load_actor(store, stored(with_entry(actor, "team", "60")))),
       msg("unknown field `team`, expected `model` or `harness`")},
      {"an actor without harness", shown(load_actor(store, stored(without_entry(actor, "harness")))),
       msg("missing field `harness`")},
      {"an action in lower case", shown(load_queued(store, with_action(text_hex("park")))),
       msg("unknown variant `park`, expected one of `Include`, `Park`, `Summarise`")},
      {"an action as a map of one entry", shown(load_queued(store, with_action("a1" + text_hex("Park") + "f6"))),
       dec + "TypeMismatch { name: \"enum\", byte: 161 }"},
      {"a proposal without changes",
       shown(load_queued(store, stored(with_entry(queued, "proposal", sorted_map_hex(without_entry(proposal_fields, "changes")))))),
       msg("missing field `changes`")},
      {"a queued actor that is a link",
       shown(load_queued(store, stored(with_entry(queued, "actor", link_hex(record_cid(2)))))),
       dec + "Mismatch { expect_major: 5, byte: 216 }"},
      {"a catalog with offered null", shown(load_catalog(store, catalog_null_offered)), identity(catalog_null_offered)},
      {"a catalog without its pins key", shown(load_catalog(store, catalog_without_pins)), identity(catalog_without_pins)},
      {"a page without its next offset", shown(load_catalog_page(store, page_without_next)), identity(page_without_next)},
      {"a decision with queued null", shown(load_decision(store, decision_null_queued)), identity(decision_null_queued)},
      {"a decision without objective_ref", shown(load_decision(store, decision_without_objective)),
       identity(decision_without_objective)},
      {"a proposal without expected_head", shown(load_queued(store, proposal_without_head)),
       identity(proposal_without_head)},
  };
  // Cases are checked only after all of them are built, so every record is already stored when the
  // first comparison runs.
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;

  // A submission is read from its bytes alone.
  const Entries submission = {{"catalog", link_hex(record_cid(1))}, {"actor", link_hex(record_cid(2))},
                              {"proposal", sorted_map_hex(proposal_fields)}};
  const auto submitted = [](const Entries& entries) {
    const auto read = load_submission(from_hex(sorted_map_hex(entries)));
    return read ? std::string("loads") : frame::display(read.error());
  };
  // The submission reader re-encodes what it decoded. An explicit null `queued`, which the encoder
  // would leave out, therefore fails the round trip.
  const std::string round_trip = "typed round-trip mismatch: re-encoding the decoded value differs from the input";
  EXPECT_EQ(submitted(submission), "loads");
  EXPECT_EQ(submitted(with_entry(submission, "queued", "f6")), round_trip);
  // An actor map (a2, byte 162) where the link's tag (major type 6) is expected.
  EXPECT_EQ(submitted(with_entry(submission, "actor", sorted_map_hex(actor))),
            "failed to decode value from canonical dag-cbor: Mismatch { expect_major: 6, byte: 162 }");
}

// Pages are derived over the first `size` entries of 66 identical messages, each an item of 29
// bytes.
TEST(CatalogPaging, PagesFollowTheirDerivation) {
  const std::vector<json::Value> messages(66, json::parse("{\"role\":\"user\",\"content\":\"hi\"}").value());
  std::vector<Entry> universe;
  for (std::uint8_t n = 0; n < 66; ++n) universe.push_back({record_cid(n), raw_cid(n), "user", {0, 29}});
  const std::vector<CatalogItem> items(66, CatalogItem{29, false});
  const Catalog offer = catalog();
  const Cid offer_cid = record_cid(200);
  const auto derive = [&](std::size_t size, std::uint64_t offset, std::uint64_t count) {
    return derive_catalog_page(offer_cid, offer, std::span(universe).first(size), {}, messages, items, offset, count);
  };
  const auto next = [](const std::expected<Page, HarnessError>& page) {
    if (!page) return page.error().display();
    return page->next_offset ? std::to_string(*page->next_offset) + " after " + std::to_string(page->cards.size())
                             : "last after " + std::to_string(page->cards.size());
  };
  // Over 64 entries, 4 cards from 60 reach the end. Over 66, the same page points on to 64. A
  // count of UINT64_MAX from 2 is cut to the 62 entries left.
  EXPECT_EQ(next(derive(64, 60, 4)), "last after 4");
  EXPECT_EQ(next(derive(66, 60, 4)), "64 after 4");
  EXPECT_EQ(next(derive(64, 2, UINT64_MAX)), "last after 62");
  // Offset 64 is past the last of 64 entries, and a count of zero asks for nothing.
  EXPECT_EQ(next(derive(64, 64, 1)), "invalid proposal: catalog offset outside inventory");
  EXPECT_EQ(next(derive(64, 0, 0)), "invalid proposal: catalog offset outside inventory");

  // A page of five cards over 64 entries from 60 runs past the inventory.
  Page five = *derive(66, 60, 5);
  five.next_offset.reset();
  EXPECT_EQ(check_catalog_page(five, *derive(64, 60, 5), 64).error().display(),
            "frame integrity: substituted catalog page");
  EXPECT_TRUE(check_catalog_page(*derive(64, 60, 4), *derive(64, 60, 4), 64));
  // The same derived page is also refused when the third argument is 3 instead of 64.
  EXPECT_EQ(check_catalog_page(*derive(64, 60, 4), *derive(64, 60, 4), 3).error().display(),
            "frame integrity: substituted catalog page");
}

// The first entry's span of 5 gives 5 bytes. The second's span has an end not above its start, so
// it gives 0.
TEST(CatalogPaging, CardsShowTheirEntries) {
  const std::vector<Entry> entries = {{record_cid(1), raw_cid(1), "user", {0, 5}},
                                      {record_cid(2), raw_cid(2), "assistant", {10, 4}}};
  const std::vector<json::Value> messages = {json::parse("{\"z\":1,\"content\":\"" + std::string(200, 'e') + "\"}").value(),
                                             json::parse("{\"role\":\"assistant\"}").value()};
  const std::vector<CatalogItem> items = {{entry_bytes(entries[0]), true}, {entry_bytes(entries[1]), false}};
  EXPECT_EQ(entry_bytes(entries[1]), 0u) << "a span whose end is not above its start";
  // Only the first entry is passed in the second list, so the card of the second entry comes out
  // parked.
  const auto cards = build_catalog_cards(entries, std::span(entries).first(1), messages, items, 0, 2);
  ASSERT_EQ(cards.size(), 2u);
  // The preview is cut to 96 characters: 12 for the opening `{"content":"` and 84 e's. "content"
  // comes first although "z" was written first.
  EXPECT_EQ(cards[0], (Card{text_of(record_cid(1)), false, true, 5,
                            "{\"content\":\"" + std::string(84, 'e')}));
  EXPECT_TRUE(cards[1].parked);
  // Characters are counted, not bytes.
  std::string accents;
  // 120 copies of the two-byte é give a JSON string whose preview is the quote plus 95 characters,
  // 96 in all, taking 190 bytes of the text.
  for (int i = 0; i < 120; ++i) accents += "\xc3\xa9";
  const std::string preview = card_preview(json::Value(accents));
  EXPECT_EQ(preview, "\"" + accents.substr(0, 2 * 95));
  // A value shorter than the limit is shown whole.
  EXPECT_EQ(card_preview(json::parse("[1,2]").value()), "[1,2]");
}

}  // namespace
}  // namespace vorn::harness
