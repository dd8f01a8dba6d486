/*
 * Pins the byte form of journal records and their nodes, and how strictly they are read back. A
 * record is written as a one-entry map from a kind word to a field map, with keys in DAG-CBOR
 * order, inside a node map of parents and payload. The tests compare writer output with hex built
 * from the fixtures and round-trip every kind through a memory store with typed_load. They also
 * check the decode error text for malformed input, and show that canonical bytes the writers never
 * produce are refused by the identity check of typed_load.
 */
#include "agent-harness/src/journal_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/tests/journal_fixtures.hpp"
#include "platform/json/reader.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;
using vorn::testing::from_hex;
using vorn::testing::to_hex;

// Three dag-cbor record CIDs, used only as link values. Their relative order is not assumed, which
// is why the parent-ordering case later takes std::min and std::max.
const Cid E = record_cid(1);
const Cid I = record_cid(2);
const Cid R = record_cid(3);

// A record's bytes as the node holding it carries them: a node without
// parents is the map {"parents": [], "payload": record}.
std::string record_bytes(const JournalRecord& record) {
  // If the envelope check fails, the function still strips that many characters, so the caller's
  // byte comparison fails too and shows the difference.
  const std::string node = to_hex(encode_journal_node(JournalNode{record, {}}));
  const std::string envelope = hex("a2" + text_hex("parents") + "80" + text_hex("payload"));
  EXPECT_TRUE(node.starts_with(envelope)) << node;
  return node.substr(envelope.size());
}

// Indexes the word table by variant alternative, relying on the table listing its words in the
// order of JournalRecord's alternatives.
std::string_view kind_word(const JournalRecord& record) { return kJournalKindWords[record.index()]; }

// Keys sort by length first, then bytewise: name comes before event, reply before entries before
// invocations, and starting before authority. Empty lists and empty texts are still written, an
// absent execution is left out, and a started change is a bare word rather than a map.
TEST(JournalRecordBytes, KindsAndTheirEntriesInKeyOrder) {
  const struct {
    JournalRecord record;
    std::string bytes;
  } cases[] = {
      {journal::Observation{E}, "a1" + text_hex("observation") + "a1" + text_hex("event") + link_hex(E)},
      {journal::ToolOutput{E, "grep"},
       "a1" + text_hex("tool_output") + "a2" + text_hex("name") + text_hex("grep") + text_hex("event") + link_hex(E)},
      {journal::ToolBatch{R, {}, {}},
       "a1" + text_hex("tool_batch") + "a3" + text_hex("reply") + link_hex(R) + text_hex("entries") + "80" +
           text_hex("invocations") + "80"},
      {journal::Packet{R, {E, E}},
       "a1" + text_hex("packet") + "a2" + text_hex("events") + "82" + link_hex(E) + link_hex(E) + text_hex("packet") +
           link_hex(R)},
      {journal::Resume{R, ""},
       "a1" + text_hex("resume") + "a2" + text_hex("starting") + link_hex(R) + text_hex("authority") + "60"},
      {journal::Outcome{E, R, ControlOutcome::tool_dispatch},
       "a1" + text_hex("outcome") + "a3" + text_hex("event") + link_hex(E) + text_hex("reply") + link_hex(R) +
           text_hex("control") + text_hex("tool_dispatch")},
      {journal::ToolCall{I, ToolDelivered{E}},
       "a1" + text_hex("tool_call") + "a2" + text_hex("change") + "a1" + text_hex("delivered") + "a1" +
           text_hex("event") + link_hex(E) + text_hex("invocation") + link_hex(I)},
      {journal::ToolCall{I, ToolStarted{}},
       "a1" + text_hex("tool_call") + "a2" + hex("66 6368616e6765 67 73746172746564") + text_hex("invocation") +
           link_hex(I)},
      {journal::ToolCall{I, ToolReturned{E, {}, ToolReturnKind::host, std::nullopt}},
       "a1" + text_hex("tool_call") + "a2" + text_hex("change") + "a1" + text_hex("returned") + "a3" +
           text_hex("kind") + text_hex("host") + text_hex("event") + link_hex(E) + text_hex("sources") + "80" +
           text_hex("invocation") + link_hex(I)},
      {journal::ToolCall{I, ToolReturned{E, {R}, ToolReturnKind::failed, ExecutionResult::timed_out}},
       "a1" + text_hex("tool_call") + "a2" + text_hex("change") + "a1" + text_hex("returned") + "a4" +
           text_hex("kind") + text_hex("failed") + text_hex("event") + link_hex(E) + text_hex("sources") + "81" +
           link_hex(R) + text_hex("execution") + text_hex("timed_out") + text_hex("invocation") + link_hex(I)},
      {journal::ToolCall{I, ToolClosed{E, ""}},
       "a1" + text_hex("tool_call") + "a2" + text_hex("change") + "a1" + text_hex("closed") + "a2" +
           text_hex("event") + link_hex(E) + text_hex("reason") + "60" + text_hex("invocation") + link_hex(I)},
      {journal::SemanticPins{Pins{"goal", {}}},
       "a1" + text_hex("semantic_pins") + "a1" + text_hex("pins") + "a2" + text_hex("entries") + "a0" +
           text_hex("objective") + text_hex("goal")},
  };
  for (const auto& c : cases) {
    // Both sides pass through hex(), so spacing in the expected text does not matter.
    EXPECT_EQ(record_bytes(c.record), hex(c.bytes)) << kind_word(c.record);
  }
  // The observation of the run's opening example: 61 bytes.
  EXPECT_EQ(from_hex(record_bytes(journal::Observation{E})).size(), 61u);
}

// Only three slices are fixed: the start up to the root link, the start of the config entry, and
// the closing schema entry. Root has four letters and comes before config and schema, which have
// six; config sorts before schema bytewise, so config sits between them and its defaults are
// compared only at their start.
TEST(JournalRecordBytes, TheRunNodeCarriesTheContractInline) {
  const JournalNode node{journal::Run{2, SessionConfig{}, R}, {}};
  const std::string bytes = to_hex(encode_journal_node(node));
  const std::string begins = hex("a2 67 706172656e7473 80 67 7061796c6f6164 a1 63 72756e a3 64 726f6f74" + link_hex(R));
  EXPECT_EQ(bytes.substr(0, begins.size()), begins);
  const std::string config = hex("66 636f6e666967 ae 68 6865726d65746963 f4");
  EXPECT_EQ(bytes.substr(begins.size(), config.size()), config);
  const std::string ends = hex("66 736368656d61 02");
  EXPECT_EQ(bytes.substr(bytes.size() - ends.size()), ends);
}

// One record of every kind, and one tool call of every change.
std::vector<JournalRecord> every_kind() {
  // The config uses non-default values in every sort of field: JSON with negative, fractional,
  // null and boolean values, auxiliary keys given out of canonical order, two admitted inputs, the
  // hermetic flag, and the largest 64-bit history bound.
  SessionConfig config;
  config.authority_context = json::parse("{\"who\":[1,-2,2.5,\"x\",null,true]}").value();
  config.auxiliary = json::parse("{\"b\":1,\"aa\":2}").value();
  config.admitted_inputs = {"b", "a"};
  config.hermetic = true;
  config.max_history_nodes = UINT64_MAX;
  Pins pins{"fix the build", {{ContextCardKind::LiveToolExchange, E}, {ContextCardKind::Objective, R}}};
  // The list follows the order of the kind words, which puts Run at index 6; the round trip below
  // relies on that index.
  return {
      journal::CompositionQueued{E},
      journal::CompositionPage{E},
      journal::CompositionCatalog{E},
      journal::CompositionProposed{E},
      journal::Composition{E},
      journal::SemanticPins{pins},
      journal::Run{2, config, R},
      journal::Observation{E},
      journal::ToolOutput{E, "grep"},
      journal::ToolBatch{R, {I, I, E}, {E, R}},
      journal::ToolCall{I, ToolStarted{}},
      journal::ToolCall{I, ToolReturned{E, {R, E}, ToolReturnKind::observed, std::nullopt}},
      journal::ToolCall{I, ToolReturned{E, {}, ToolReturnKind::failed, ExecutionResult::denied}},
      journal::ToolCall{I, ToolSources{{R}}},
      journal::ToolCall{I, ToolDelivered{E}},
      journal::ToolCall{I, ToolResolved{E}},
      journal::ToolCall{I, ToolClosed{E, "resumed after the previous writer stopped"}},
      journal::Reply{E, R},
      journal::ModelMessage{E, R},
      journal::Verdict{E, R, frame::VerdictKind::question},
      journal::Failure{E, R},
      journal::Intervention{E},
      journal::RequestIntervention{R, E},
      journal::Unit{E},
      journal::Packet{R, {E}},
      journal::Projection{E},
      journal::Request{R},
      journal::Resume{R, "local-session"},
      journal::Transcript{{E, E}},
      journal::Outcome{E, R, ControlOutcome::continue_},
      journal::Retrieval{E},
  };
}

// Writes each record through store_journal_record and reads it back through typed_load with the
// node decoder. It requires both the same node and the same bytes on re-encoding.
TEST(JournalRecordBytes, EveryKindWritesReadsAndWritesTheSameBytes) {
  FrameStore store = open_store_memory(1 << 20).value();
  // One flag per kind word, set as each record is seen.
  std::vector<bool> kinds(kJournalKindWords.size());
  for (const JournalRecord& record : every_kind()) {
    kinds[record.index()] = true;
    // Index 6 is the run record, which gets no parents; every other kind gets the single parent R.
    const JournalNode node{record, record.index() == 6 ? CidSet{} : CidSet{R}};
    const auto bytes = encode_journal_node(node);
    const auto cid = store_journal_record(store, node);
    ASSERT_TRUE(cid) << cid.error().display();
    const auto loaded = typed_load(store, *cid, &decode_journal_node);
    ASSERT_TRUE(loaded) << kind_word(record) << ": " << loaded.error().display();
    EXPECT_EQ(*loaded, node) << kind_word(record);
    EXPECT_EQ(encode_journal_node(*loaded), bytes) << kind_word(record);
  }
  // Fails if every_kind leaves out any alternative.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), false), 0) << "a kind is missing from the table";
}

// Returns "decodes" on success and otherwise the error's display text, so each case is one string
// comparison.
std::string decoded(const std::string& hex_bytes) {
  const auto node = decode_journal_node(from_hex(hex_bytes));
  return node ? "decodes" : frame::display(node.error());
}

// The decoder is strict. Kind words and enum words are case-sensitive, unknown and missing fields
// are reported by name, links must carry the dag-cbor codec, and each field must have the expected
// CBOR major type.
TEST(JournalRecordReading, RefusesWhatARecordDoesNotDeclare) {
  // Every decode failure shares this prefix. Text messages are also wrapped as Msg("..."), while
  // structural failures print as named variants.
  const std::string dec = "failed to decode value from canonical dag-cbor: ";
  const auto msg = [&](const std::string& text) { return dec + "Msg(\"" + text + "\")"; };
  const auto in_node = [](const std::string& word, const Entries& fields) {
    return node_hex(record_hex(word, fields), {link_hex(R)});
  };
  // The expected-list of the unknown-variant message, in the same order every_kind uses.
  const std::string kinds =
      "one of `composition_queued`, `composition_page`, `composition_catalog`, `composition_proposed`, "
      "`composition`, `semantic_pins`, `run`, `observation`, `tool_output`, `tool_batch`, `tool_call`, `reply`, "
      "`model_message`, `verdict`, `failure`, `intervention`, `request_intervention`, `unit`, `packet`, "
      "`projection`, `request`, `resume`, `transcript`, `outcome`, `retrieval`";
  const Entries reply = {{"event", link_hex(E)}, {"request", link_hex(R)}};
  // Builds a run node with schema 2, root R and a config map of exactly the given entries, to
  // probe the field rules of the config decoder.
  const auto config_with = [](const Entries& entries) {
    return node_hex(record_hex("run", {{"schema", "02"}, {"root", link_hex(R)}, {"config", sorted_map_hex(entries)}}));
  };
  const auto change = [&](const std::string& value) {
    return in_node("tool_call", {{"invocation", link_hex(I)}, {"change", value}});
  };
  // A structural mismatch reports the expected major type and the first byte found. A payload that
  // is neither a word nor a one-entry map is an enum type mismatch, and a schema too large for 32
  // bits is a cast overflow. A raw-codec link fails the same way whether it is a field, a list
  // element or a parent.
  const struct {
    const char* what;
    std::string hex;
    std::string result;
  } cases[] = {
      {"a kind in another case", in_node("Observation", {{"event", link_hex(E)}}),
       msg("unknown variant `Observation`, expected " + kinds)},
      {"an extra field", in_node("reply", {{"event", link_hex(E)}, {"request", link_hex(R)}, {"note", "00"}}),
       msg("unknown field `note`, expected `event` or `request`")},
      {"an absent field", in_node("reply", {{"event", link_hex(E)}}), msg("missing field `request`")},
      {"an extra field of two", in_node("tool_output", {{"event", link_hex(E)}, {"name", "60"}, {"size", "00"}}),
       msg("unknown field `size`, expected `event` or `name`")},
      {"the only field absent", in_node("composition_queued", {}), msg("missing field `queued`")},
      {"an unknown control word",
       in_node("outcome", {{"event", link_hex(E)}, {"reply", link_hex(R)}, {"control", text_hex("Deliver")}}),
       msg("unknown variant `Deliver`, expected one of `continue`, `tool_dispatch`, `await_operator`, `deliver`, "
           "`incomplete`, `cancelled`, `failed`")},
      {"an unknown verdict word",
       in_node("verdict", {{"event", link_hex(E)}, {"reply", link_hex(R)}, {"verdict", text_hex("yes")}}),
       msg("unknown variant `yes`, expected one of `answer`, `narration`, `question`")},
      {"a raw link", in_node("unit", {{"unit", link_hex(raw_cid(1))}}),
       msg("CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55")},
      {"a raw link in a link list", in_node("transcript", {{"entries", "82" + link_hex(E) + link_hex(raw_cid(1))}}),
       msg("CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55")},
      {"a raw parent", node_hex(record_hex("unit", {{"unit", link_hex(E)}}), {link_hex(raw_cid(1))}),
       msg("CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55")},
      {"a payload that is neither a word nor a map of one entry", node_hex("05", {link_hex(R)}),
       dec + "TypeMismatch { name: \"enum\", byte: 5 }"},
      {"a payload of two entries",
       node_hex("a2" + text_hex("unit") + "a0" + text_hex("reply") + "a0", {link_hex(R)}),
       dec + "TypeMismatch { name: \"enum\", byte: 162 }"},
      {"no payload", sorted_map_hex({{"parents", "80"}}), msg("missing field `payload`")},
      {"no parents", sorted_map_hex({{"payload", record_hex("unit", {{"unit", link_hex(E)}})}}),
       msg("missing field `parents`")},
      {"a field map that is a list", node_hex("a1" + text_hex("observation") + "80", {link_hex(R)}),
       dec + "Mismatch { expect_major: 5, byte: 128 }"},
      {"a link that is a text", in_node("observation", {{"event", text_hex("e")}}),
       dec + "Mismatch { expect_major: 6, byte: 97 }"},
      {"a text that is a link", in_node("tool_output", {{"event", link_hex(E)}, {"name", link_hex(E)}}),
       dec + "Mismatch { expect_major: 3, byte: 216 }"},
      {"a link list that is a map", in_node("transcript", {{"entries", "a0"}}),
       dec + "Mismatch { expect_major: 4, byte: 160 }"},
      {"a schema that is a text",
       node_hex(record_hex("run", {{"schema", text_hex("2")}, {"root", link_hex(R)}, {"config", "a0"}})),
       dec + "Mismatch { expect_major: 0, byte: 97 }"},
      {"a schema beyond 32 bits",
       node_hex(record_hex("run", {{"schema", "1b0000000100000000"}, {"root", link_hex(R)}, {"config", "a0"}})),
       dec + "CastOverflow"},
      {"a word that is a number",
       in_node("outcome", {{"event", link_hex(E)}, {"reply", link_hex(R)}, {"control", "03"}}),
       dec + "TypeMismatch { name: \"enum\", byte: 3 }"},
      {"an unknown change", change(text_hex("Started")),
       msg("unknown variant `Started`, expected one of `started`, `returned`, `sources`, `delivered`, `resolved`, "
           "`closed`")},
      {"a return without its kind",
       change("a1" + text_hex("returned") + sorted_map_hex({{"event", link_hex(E)}, {"sources", "80"}})),
       msg("missing field `kind`")},
      {"a return with an unknown execution",
       change("a1" + text_hex("returned") +
              sorted_map_hex({{"event", link_hex(E)}, {"sources", "80"}, {"kind", text_hex("failed")},
                              {"execution", text_hex("TimedOut")}})),
       msg("unknown variant `TimedOut`, expected one of `passed`, `failed`, `denied`, `timed_out`, `unavailable`")},
      {"a return of an unknown kind",
       change("a1" + text_hex("returned") +
              sorted_map_hex({{"event", link_hex(E)}, {"sources", "80"}, {"kind", text_hex("native")}})),
       msg("unknown variant `native`, expected one of `observed`, `failed`, `retrieval`, `host`")},
      {"a closing with an extra field",
       change("a1" + text_hex("closed") + sorted_map_hex({{"event", link_hex(E)}, {"reason", "60"}, {"why", "60"}})),
       msg("unknown field `why`, expected `event` or `reason`")},
      {"a delivery with an extra field",
       change("a1" + text_hex("delivered") + sorted_map_hex({{"event", link_hex(E)}, {"note", "60"}})),
       msg("unknown field `note`, expected `event`")},
      {"a contract key outside the fourteen", config_with({{"extra", "00"}}),
       msg("unknown field `extra`, expected one of `authority`, `authority_context`, `max_catalog_entries`, "
           "`max_fetched_bytes`, `max_dereferences`, `max_navigation_calls`, `max_retries`, `max_elapsed_ms`, "
           "`max_history_nodes`, `max_record_bytes`, `max_slice_bytes`, `auxiliary`, `hermetic`, "
           "`admitted_inputs`")},
      {"a hermetic flag that is a number", config_with({{"hermetic", "00"}}),
       dec + "TypeMismatch { name: \"bool\", byte: 0 }"},
      {"auxiliary bytes", config_with({{"auxiliary", "41ff"}}),
       msg("invalid type: byte array, expected any valid JSON value")},
      {"a pin of an unknown kind",
       in_node("semantic_pins",
               {{"pins", sorted_map_hex({{"objective", "60"}, {"entries", sorted_map_hex({{"objective", link_hex(E)}})}})}}),
       msg("unknown variant `objective`, expected one of `Objective`, `SelectedTarget`, `ObservedFacts`, "
           "`LatestOperator`, `SystemConstraint`, `LiveToolExchange`")},
      {"pins without an objective",
       in_node("semantic_pins", {{"pins", sorted_map_hex({{"entries", "a0"}})}}), msg("missing field `objective`")},
      {"a well-formed reply", in_node("reply", reply), "decodes"},
  };
  // The case description is streamed so a failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(decoded(c.hex), c.result) << c.what;
}

// Each case is canonical CBOR that put_canonical_record accepts, yet the typed read does not
// rebuild those bytes: an extra key, parents unordered or repeated, a config with fields left out,
// unsorted admitted inputs, or null where the writer writes a bare word or omits the entry. The
// re-encoding differs, so typed_load reports the identity error.
TEST(JournalRecordReading, BytesTheWritersNeverProduceFailTheTypedRoundTrip) {
  FrameStore store = open_store_memory(1 << 20).value();
  const std::string observation = record_hex("observation", {{"event", link_hex(E)}});
  // Ordering by Cid comparison makes the out-of-order case hold whatever E and R turn out to be.
  const Cid low = std::min(E, R);
  const Cid high = std::max(E, R);
  SessionConfig two_inputs;
  two_inputs.admitted_inputs = {"a", "b"};
  // Encodes a run with inputs a then b, then rewrites the first occurrence of that two-element
  // array to b then a; this assumes the array's hex does not appear earlier in the node.
  std::string unsorted_inputs = to_hex(encode_journal_node({journal::Run{2, two_inputs, R}, {}}));
  const std::string sorted = "8261616162";  // ["a", "b"]
  unsorted_inputs.replace(unsorted_inputs.find(sorted), sorted.size(), "8261626161");
  const struct {
    const char* what;
    std::string hex;
  } cases[] = {
      {"an extra node key", node_hex(observation, {link_hex(R)}, {{"zzz", "00"}})},
      {"parents out of CID order", node_hex(observation, {link_hex(high), link_hex(low)})},
      {"a parent twice", node_hex(observation, {link_hex(E), link_hex(E)})},
      {"a contract that leaves fields out",
       node_hex(record_hex("run", {{"schema", "02"}, {"root", link_hex(R)}, {"config", "a0"}}))},
      {"admitted inputs out of order", unsorted_inputs},
      {"a started change written as a map",
       node_hex(record_hex("tool_call", {{"invocation", link_hex(I)}, {"change", "a1" + text_hex("started") + "f6"}}),
                {link_hex(R)})},
      {"an absent execution written as null",
       node_hex(record_hex("tool_call",
                           {{"invocation", link_hex(I)},
                            {"change", "a1" + text_hex("returned") +
                                           sorted_map_hex({{"event", link_hex(E)},
                                                           {"sources", "80"},
                                                           {"kind", text_hex("host")},
                                                           {"execution", "f6"}})}}),
                {link_hex(R)})},
  };
  for (const auto& c : cases) {
    // The bytes are stored as given; only the typed read is expected to refuse them.
    const auto cid = put_canonical_record(store, from_hex(c.hex));
    ASSERT_TRUE(cid) << c.what << ": " << cid.error().display();
    const auto loaded = typed_load(store, *cid, &decode_journal_node);
    ASSERT_FALSE(loaded) << c.what;
    // The error names the CID the bytes were stored under.
    EXPECT_EQ(loaded.error().display(),
              "frame storage: typed read did not preserve the identity named by " + frame::cid_text(*cid))
        << c.what;
  }
}

}  // namespace
}  // namespace vorn::harness
