/*
 * Checks the record predicates against small tables: whether a link list reaches outside a CID
 * set, whether entries hold an event, how a message list is classified, and when a proposal's
 * changes are invalid. Each test builds its inputs from fixture CIDs or parsed JSON and compares
 * the returned value, and no state is shared between tests.
 */
#include "agent-harness/src/record_predicates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-harness/tests/journal_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/json/reader.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;
using frame::Cid;

// Parses the text and copies the elements of its top-level array; the text must parse and be an
// array, since the result is unwrapped with value() and read with as_array().
std::vector<json::Value> messages(std::string_view json_array) {
  const json::Value value = json::parse(json_array).value();
  return {value.as_array().begin(), value.as_array().end()};
}

TEST(RecordPredicates, Links) {
  const Cid a = record_cid(1), b = record_cid(2);
  const std::vector<Cid> none;
  const std::vector<Cid> just_a = {a};
  // An empty link list is never outside, even against a non-empty set, while any link against an
  // empty set is.
  EXPECT_FALSE(links_outside_set(none, frame::CidSet{a}));
  EXPECT_TRUE(links_outside_set(just_a, frame::CidSet{}));
  EXPECT_FALSE(links_outside_set(just_a, frame::CidSet{a, b}));
  // The first argument may itself be a set: a is missing from {b}, so one stray link is enough.
  EXPECT_TRUE(links_outside_set(frame::CidSet{a, b}, frame::CidSet{b}));

  const std::vector<Entry> entries = {{a, raw_cid(1), "user", {0, 1}}, {b, raw_cid(2), "user", {0, 1}}};
  // Only the first field of the second entry equals b, so the match is made on that field;
  // record_cid(3) appears in no entry.
  EXPECT_TRUE(entries_contain_event(entries, b));
  EXPECT_FALSE(entries_contain_event(entries, record_cid(3)));
}

TEST(RecordPredicates, Messages) {
  // Reading the rows: content that is an array or object counts as structured, and a string or
  // null does not. leading counts system and developer messages before the first other message,
  // and its flag is set when any other message follows; "System" is not an instruction role. last
  // is the index of the final user message or function_call_output item, or nullopt if there is
  // none. A bare string, a numeric role and a null role do not count, which is why the last row
  // gives 2.
  const struct {
    const char* list;
    bool structured;
    LeadingInstructions leading;
    std::optional<std::size_t> last;
  } cases[] = {
      {"[]", false, {0, false}, std::nullopt},
      {R"([{"role":"user","content":[]}])", true, {0, true}, 0},
      {R"([{"role":"user","content":""},{"role":"assistant","content":null}])", false, {0, true}, 0},
      {R"([{"role":"system"},{"role":"developer"},{"role":"user"}])", false, {2, true}, 2},
      {R"([{"role":"System"},{"role":"user"}])", false, {0, true}, 1},
      {R"([{"role":"system"},{"role":"developer"}])", false, {2, false}, std::nullopt},
      {R"([{"role":"user"},{"role":"assistant"},{"type":"function_call_output","output":"x"}])", false, {0, true}, 2},
      {R"([{"role":"assistant","content":{"text":"x"}}])", true, {0, true}, std::nullopt},
      {R"(["user",{"role":7},{"type":"function_call_output"},{"role":null}])", false, {0, true}, 2},
  };
  for (const auto& c : cases) {
    const auto list = messages(c.list);
    EXPECT_EQ(has_structured_content(list), c.structured) << c.list;
    EXPECT_EQ(count_leading_instruction_messages(list), c.leading) << c.list;
    EXPECT_EQ(last_user_or_tool_output(list), c.last) << c.list;
  }
}

TEST(RecordPredicates, ProposalChanges) {
  const Cid offered = record_cid(1);
  const std::set<std::string> cards = {text_of(offered)};
  // Each call pairs a valid Park of the offered card with an Include of occurrence carrying
  // reason, so only the second change decides the result.
  const auto invalid = [&](const Cid& occurrence, std::string reason) {
    const std::vector<Change> changes = {{offered, ChangeAction::Park, "fine"},
                                         {occurrence, ChangeAction::Include, std::move(reason)}};
    return proposal_changes_invalid(changes, cards);
  };
  // A reason of 4096 bytes passes and one of 4097 fails, so 4096 is an inclusive limit.
  EXPECT_FALSE(invalid(offered, std::string(4096, 'r')));
  EXPECT_TRUE(invalid(offered, std::string(4097, 'r')));
  // A reason made only of whitespace, including U+3000, is refused, while spaces around real text
  // are not.
  EXPECT_TRUE(invalid(offered, " \n\t\u3000"));
  EXPECT_FALSE(invalid(offered, " x "));
  // An Include naming a CID whose text is not among the offered cards is refused.
  EXPECT_TRUE(invalid(record_cid(2), "a card never offered"));
  EXPECT_FALSE(proposal_changes_invalid({}, {}));
}

}  // namespace
}  // namespace vorn::harness
