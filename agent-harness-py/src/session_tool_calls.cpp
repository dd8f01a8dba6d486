// harness.Session: tool calls.

#include "agent-harness-py/src/json_arguments.hpp"
#include "agent-harness-py/src/session_members.hpp"
#include "agent-harness-py/src/tool_slot_json.hpp"
#include "platform/python/exception.hpp"

namespace vorn::py_modules {

// A latched session refuses this read too: its slots may no longer match
// what the store holds.
py::Result<std::string> session_tool_call(const harness::Session& session, frame::Cid invocation) {
  auto slot = session.find_tool_slot(invocation);
  if (!slot) return py::raise_as<py::ValueError>(slot.error());
  return tool_slot_json(**slot);
}

}  // namespace vorn::py_modules
