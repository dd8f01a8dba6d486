// A tool call's state as the host reads it.

#include "agent-harness-py/src/tool_slot_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"

namespace vorn::py_modules {
namespace {

// Different one-byte payloads give different CIDs, so the seeds tell the slot's fields apart in
// the expected text.
frame::Cid record_cid(std::uint8_t seed) {
  const std::vector<std::uint8_t> bytes{seed};
  return frame::profile_cid(frame::kDagCborCodec, bytes);
}

std::string text(std::uint8_t seed) { return frame::cid_text(record_cid(seed)); }

// Only the identity and the call are set; every other field keeps its default, which the test
// below expects to read as queued with nothing set.
harness::ToolSlot queued_slot() {
  harness::ToolSlot slot;
  slot.invocation = record_cid(1);
  slot.reply = record_cid(2);
  slot.ordinal = 3;
  // The call's keys are given out of order so the expected text shows them re-sorted by key.
  slot.call = *json::parse(R"({"id":"c1","function":{"name":"ls","arguments":{"z":1,"a":"\n"}}})");
  return slot;
}

TEST(ToolSlotJson, QueuedCallHasNothingSetYet) {
  // Keys inside "call" come out sorted at every depth, and the newline in the arguments is written
  // escaped.
  EXPECT_EQ(tool_slot_json(queued_slot()),
            R"({"id":")" + text(1) + R"(","reply":")" + text(2) +
                R"(","ordinal":3,"call":{"function":{"arguments":{"a":"\n","z":1},"name":"ls"},"id":"c1"},)"
                R"("state":"queued","execution":null,"returned":null,"retained_sources":[],"delivery":null})");
}

TEST(ToolSlotJson, SettledCallsNameTheirEvents) {
  struct Case {
    harness::ToolSlotState state;
    std::optional<harness::ExecutionResult> execution;
    std::string tail;
  };
  // Both cases set the same events and differ only in state and execution, so a host-resolved slot
  // with no execution must show null there.
  const Case cases[] = {
      {harness::ToolSlotState::returned, harness::ExecutionResult::timed_out,
       R"("state":"returned","execution":"timed_out","returned":")" + text(4) + R"(","retained_sources":[")" +
           text(6) + R"(",")" + text(5) + R"("],"delivery":")" + text(7) + R"("})"},
      {harness::ToolSlotState::host_resolved, std::nullopt,
       R"("state":"host_resolved","execution":null,"returned":")" + text(4) + R"(","retained_sources":[")" +
           text(6) + R"(",")" + text(5) + R"("],"delivery":")" + text(7) + R"("})"},
  };
  for (const Case& c : cases) {
    harness::ToolSlot slot = queued_slot();
    slot.state = c.state;
    slot.execution = c.execution;
    slot.returned = record_cid(4);
    slot.sources = {record_cid(6), record_cid(5)};  // attachment order, not CID order
    slot.closing = record_cid(7);
    const std::string json = tool_slot_json(slot);
    // Only the text after the call is compared; the marker is the closing of the call object,
    // whose "id" member is written last.
    EXPECT_TRUE(json.ends_with("\"id\":\"c1\"}," + c.tail)) << json;
  }
}

}  // namespace
}  // namespace vorn::py_modules
