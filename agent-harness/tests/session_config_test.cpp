/*
 * Tests the session contract in its text, value and CBOR forms. parse_session_config reads JSON as
 * an object or as a positional array. It fills in defaults and refuses duplicate, unknown or
 * mistyped fields with a message and a line and column. session_config_json_text writes the fields
 * in declaration order, while session_config_to_json_value produces a value whose keys come out
 * sorted. write_session_config_cbor writes map entries in key order. validate_session_config
 * checks the authority, hard budgets, authority context and hermetic inputs apart from parsing.
 */
#include "agent-harness/src/session_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/json_cbor.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::harness {
namespace {

// Gives either the direct form of what was parsed or the error text, so one string covers both
// outcomes.
std::string read_outcome(std::string_view text) {
  const auto config = parse_session_config(text);
  return config ? session_config_json_text(*config) : config.error().display();
}

std::string default_text() { return session_config_json_text(SessionConfig{}); }

TEST(SessionConfigJson, TheDirectFormListsTheFieldsInOrder) {
  EXPECT_EQ(default_text(),
            "{\"authority\":\"local-session\",\"authority_context\":null,\"max_catalog_entries\":64,"
            "\"max_fetched_bytes\":4194304,\"max_dereferences\":32,\"max_navigation_calls\":8,\"max_retries\":2,"
            "\"max_elapsed_ms\":30000,\"max_history_nodes\":100000,\"max_record_bytes\":67108864,"
            "\"max_slice_bytes\":16384,\"auxiliary\":null,\"hermetic\":false,\"admitted_inputs\":[]}");

  // The value form holds the same members, written in key order.
  SessionConfig config;
  // Unsorted context keys and inputs show that the value form sorts both.
  config.authority_context = json::parse("{\"b\":1,\"a\":[2.5]}").value();
  config.admitted_inputs = {"z", "a"};
  const auto value = session_config_to_json_value(config);
  ASSERT_TRUE(value);
  EXPECT_EQ(json::json_value_to_text(*value),
            "{\"admitted_inputs\":[\"a\",\"z\"],\"authority\":\"local-session\",\"authority_context\":{\"a\":[2.5],"
            "\"b\":1},\"auxiliary\":null,\"hermetic\":false,\"max_catalog_entries\":64,\"max_dereferences\":32,"
            "\"max_elapsed_ms\":30000,\"max_fetched_bytes\":4194304,\"max_history_nodes\":100000,"
            "\"max_navigation_calls\":8,\"max_record_bytes\":67108864,\"max_retries\":2,\"max_slice_bytes\":16384}");
  // Both forms read back as the same contract.
  EXPECT_EQ(parse_session_config(session_config_json_text(config)), config);
  // Both texts must parse back to a config equal to the one they were written from.
  EXPECT_EQ(parse_session_config(json::json_value_to_text(*value)), config);
}

TEST(SessionConfigJson, ReadingTakesDefaultsAndRefusesShapesItDoesNotKnow) {
  const std::string fourteen =
      "`authority`, `authority_context`, `max_catalog_entries`, `max_fetched_bytes`, `max_dereferences`, "
      "`max_navigation_calls`, `max_retries`, `max_elapsed_ms`, `max_history_nodes`, `max_record_bytes`, "
      "`max_slice_bytes`, `auxiliary`, `hermetic`, `admitted_inputs`";
  // x sets only the first positional field, authority. positional also sets the third,
  // max_catalog_entries, with null for the second. set shows ["b","a","a"] read as the sorted set
  // {a, b}. widest holds the largest u64.
  SessionConfig x;
  x.authority = "x";
  SessionConfig positional = x;
  positional.max_catalog_entries = 5;
  SessionConfig set;
  set.admitted_inputs = {"a", "b"};
  SessionConfig widest;
  widest.max_retries = UINT64_MAX;
  widest.auxiliary = json::Value(nullptr);
  // Columns point where reading stopped. For example, column 30 in the duplicate case is the
  // closing quote of the second key. One past the u64 maximum is read as a float and refused as a
  // type. A positional array with a fifteenth element fails as trailing characters at that
  // element.
  const struct {
    std::string text;
    std::string result;  // the direct form read, or the error
  } cases[] = {
      {"{}", default_text()},
      {" [ ] \n", default_text()},
      {"[\"x\"]", session_config_json_text(x)},
      {"[\"x\",null,5]", session_config_json_text(positional)},
      {"{\"admitted_inputs\":[\"b\",\"a\",\"a\"]}", session_config_json_text(set)},
      {"{\"max_retries\":18446744073709551615}", session_config_json_text(widest)},
      {"{\"max_retries\":1,\"max_retries\":2}", "duplicate field `max_retries` at line 1 column 30"},
      {"{\"authority_context\":null,\"authority_context\":null}",
       "duplicate field `authority_context` at line 1 column 45"},
      {"{\"extra\":1}", "unknown field `extra`, expected one of " + fourteen + " at line 1 column 8"},
      {"{\"Authority\":\"a\"}", "unknown field `Authority`, expected one of " + fourteen + " at line 1 column 12"},
      {"\"local\"", "invalid type: string \"local\", expected struct SessionConfig at line 1 column 7"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[\"a\",null,1,2,3,4,5,6,7,8,9,null,false,[],1]", "trailing characters at line 1 column 43"},
      {"{\"max_retries\":2.0}", "invalid type: floating point `2.0`, expected u64 at line 1 column 18"},
      {"{\"max_retries\":\"2\"}", "invalid type: string \"2\", expected u64 at line 1 column 18"},
      {"{\"max_retries\":null}", "invalid type: null, expected u64 at line 1 column 19"},
      {"{\"max_retries\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {"{\"max_retries\":18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 35"},
      {"{\"admitted_inputs\":null}", "invalid type: null, expected a sequence at line 1 column 23"},
      {"{\"hermetic\":0}", "invalid type: integer `0`, expected a boolean at line 1 column 13"},
  };
  // Each case prints its input text if it fails.
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.text), c.result) << c.text;
}

TEST(SessionConfigJson, NestingCountsTheContractItself) {
  // The contract's object is the first of 127 levels.
  const std::string fits = "{\"auxiliary\":" + std::string(126, '[') + std::string(126, ']') + "}";
  const std::string deeper = "{\"auxiliary\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(parse_session_config(fits));
  const auto refused = parse_session_config(deeper);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
}

TEST(SessionConfigValidation, ChecksTheAuthorityAndTheHardBudgets) {
  const json::Value context = json::parse("{\"a\":1}").value();
  std::vector<std::uint8_t> context_bytes;
  ASSERT_TRUE(frame::cbor_write_json_value(context, context_bytes));
  // The context's content identity: its DAG-CBOR bytes made into a profile CID. An authority equal
  // to this text names the context.
  const std::string context_cid = frame::cid_text(frame::profile_cid(frame::kDagCborCodec, context_bytes));

  // Builds a default config with one change applied to it.
  const auto with = [](auto change) {
    SessionConfig config;
    change(config);
    return config;
  };
  const std::string nonempty = "frame access denied: authority and all hard budgets must be nonempty";
  const struct {
    const char* what;
    SessionConfig config;
    std::string result;
  } cases[] = {
      {"the defaults", {}, "valid"},
      {"no retries", with([](SessionConfig& c) { c.max_retries = 0; }), "valid"},
      {"no slice", with([](SessionConfig& c) { c.max_slice_bytes = 0; }), nonempty},
      {"no history", with([](SessionConfig& c) { c.max_history_nodes = 0; }), nonempty},
      {"no time", with([](SessionConfig& c) { c.max_elapsed_ms = 0; }), nonempty},
      {"no authority", with([](SessionConfig& c) { c.authority.clear(); }), nonempty},
      {"a context not named by the authority", with([&](SessionConfig& c) { c.authority_context = context; }),
       "frame access denied: authority context differs from its content identity"},
      {"a context named by the authority", with([&](SessionConfig& c) {
         c.authority_context = context;
         c.authority = context_cid;
       }),
       "valid"},
      {"the context is checked first", with([&](SessionConfig& c) {
         c.authority_context = context;
         c.max_slice_bytes = 0;
       }),
       "frame access denied: authority context differs from its content identity"},
      {"hermetic without inputs", with([](SessionConfig& c) { c.hermetic = true; }),
       "frame access denied: hermetic sessions require an explicit admitted-input contract"},
      {"hermetic with inputs", with([](SessionConfig& c) {
         c.hermetic = true;
         c.admitted_inputs = {"a"};
       }),
       "valid"},
  };
  for (const auto& c : cases) {
    const auto valid = validate_session_config(c.config);
    // Each case prints its description if it fails.
    EXPECT_EQ(valid ? "valid" : valid.error().display(), c.result) << c.what;
  }
  // A null context is absent.
  EXPECT_TRUE(validate_session_config(parse_session_config("{\"authority_context\":null}").value()));
}

TEST(SessionConfigCbor, AllFourteenEntriesInKeyOrder) {
  std::vector<std::uint8_t> bytes;
  frame::CborWriter writer(bytes);
  write_session_config_cbor(writer, SessionConfig{});
  // The keys are ordered by length, then bytewise, as canonical DAG-CBOR orders map keys. For
  // example, hermetic (8 letters) comes before authority (9), and authority before auxiliary.
  EXPECT_EQ(testing::to_hex(bytes),
            testing::to_hex(testing::from_hex(
                "ae"
                "68 6865726d65746963 f4"                                  // hermetic false
                "69 617574686f72697479 6d 6c6f63616c2d73657373696f6e"     // authority "local-session"
                "69 617578696c69617279 f6"                                // auxiliary null
                "6b 6d61785f72657472696573 02"                            // max_retries 2
                "6e 6d61785f656c61707365645f6d73 19 7530"                 // max_elapsed_ms 30000
                "6f 61646d69747465645f696e70757473 80"                    // admitted_inputs []
                "6f 6d61785f736c6963655f6279746573 19 4000"               // max_slice_bytes 16384
                "70 6d61785f64657265666572656e636573 18 20"              // max_dereferences 32
                "70 6d61785f7265636f72645f6279746573 1a 04000000"         // max_record_bytes 64 MiB
                "71 617574686f726974795f636f6e74657874 f6"                // authority_context null
                "71 6d61785f666574636865645f6279746573 1a 00400000"       // max_fetched_bytes 4 MiB
                "71 6d61785f686973746f72795f6e6f646573 1a 000186a0"       // max_history_nodes 100000
                "73 6d61785f636174616c6f675f656e7472696573 18 40"         // max_catalog_entries 64
                "74 6d61785f6e617669676174696f6e5f63616c6c73 08")));      // max_navigation_calls 8
}

}  // namespace
}  // namespace vorn::harness
