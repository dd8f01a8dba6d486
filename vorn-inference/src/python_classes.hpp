#pragma once
// The classes of the `inference` submodule, declared once for the files that
// bind them: the chat values (python_module.cpp) and the backends and the
// registry (python_backends.cpp), which take and make each other's objects.

#include "platform/python/class.hpp"
#include "vorn-inference/src/chat.hpp"
#include "vorn-inference/src/local_backend.hpp"

namespace vorn::inference {
struct BackendRegistry;
}

namespace vorn::py_modules::inference_classes {

// A rewritten argument TypeError takes over the cause of the one it replaces.
inline constexpr auto kCause = py::CausePolicy::inherit_cause;

struct MessageClass {
  using Native = inference::Message;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.Message";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<MessageClass>& c);
};

struct ChatRequestClass {
  using Native = inference::ChatRequest;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.ChatRequest";
  static constexpr bool borrow_checked = true;
  static void describe(py::ClassBuilder<ChatRequestClass>& c);
};

struct ChatReplyClass {
  using Native = inference::ChatReply;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.ChatReply";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<ChatReplyClass>& c);
};

struct ModelInfoClass {
  using Native = inference::ModelInfo;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.ModelInfo";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<ModelInfoClass>& c);
};

// Each backend object holds one shared handle to its record.
struct OllamaHandle {
  inference::BackendRecord record;
};
struct VllmHandle {
  inference::BackendRecord record;
};

struct LocalOllamaBackendClass {
  using Native = OllamaHandle;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.LocalOllamaBackend";
  static constexpr bool borrow_checked = true;
  static void describe(py::ClassBuilder<LocalOllamaBackendClass>& c);
};

struct LocalVllmBackendClass {
  using Native = VllmHandle;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.LocalVllmBackend";
  static constexpr bool borrow_checked = true;
  static void describe(py::ClassBuilder<LocalVllmBackendClass>& c);
};

struct RegistryHandle {
  std::shared_ptr<inference::BackendRegistry> record;
};

struct BackendRegistryClass {
  using Native = RegistryHandle;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.BackendRegistry";
  static constexpr bool borrow_checked = true;
  static void describe(py::ClassBuilder<BackendRegistryClass>& c);
};

}  // namespace vorn::py_modules::inference_classes

namespace vorn::py_modules {

// Adds LocalOllamaBackend, LocalVllmBackend and BackendRegistry, in this order.
py::Status add_backend_classes(const py::Submodule& module);

}  // namespace vorn::py_modules
