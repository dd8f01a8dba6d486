#pragma once
// The Python class of TaskReply. There is one class object per process,
// created on first use by whichever submodule needs it first; `acp_worker`
// exposes it and `eval` takes and hands out instances of the same class, so
// both name it through this definition.

#include "platform/python/class.hpp"
#include "vorn-acp-worker/src/task_reply.hpp"

namespace vorn::acp_worker {

struct TaskReplyClass {
  using Native = TaskReply;
  static constexpr const char* name = "vorn_agent._vorn_agent.acp_worker.TaskReply";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<TaskReplyClass>& c);
};

}  // namespace vorn::acp_worker
