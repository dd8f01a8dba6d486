// The `inference` submodule: the chat value classes, `duration_millis` and
// the shared VornError type.

#include "vorn-inference/src/python_module.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/python/binding.hpp"
#include "vorn-core/src/python_types.hpp"
#include "vorn-inference/src/chat.hpp"

namespace vorn::py_modules {
namespace {

// The completion budget of `with_max_tokens`: any integer through __index__,
// held to 0 ..= 4294967295 with texts of its own.
struct TokenBudget {
  std::uint32_t value;
};

}  // namespace
}  // namespace vorn::py_modules

namespace vorn::py {

template <>
struct FromPy<py_modules::TokenBudget> {
  static Result<py_modules::TokenBudget> extract(PyObject* object) {
    auto wide = extract_i64(object);
    if (!wide) return std::unexpected(std::move(wide.error()));
    if (*wide < 0) return fail(PyExc_OverflowError, "number too small to fit in target type");
    if (*wide > std::numeric_limits<std::uint32_t>::max()) {
      return fail(PyExc_OverflowError, "number too large to fit in target type");
    }
    return py_modules::TokenBudget{static_cast<std::uint32_t>(*wide)};
  }
};

}  // namespace vorn::py

namespace vorn::py_modules {
namespace {

using inference::ChatReply;
using inference::ChatRequest;
using inference::Message;
using inference::ModelInfo;
using py::Param;
using py::Result;
using py::Signature;

// A rewritten argument TypeError takes over the cause of the one it replaces.
constexpr auto kCause = py::CausePolicy::inherit_cause;

// The Python object that holds `value`. Every instance keeps its native value
// at the same offset, so a method that must return its own object (the
// chaining methods of ChatRequest) finds it from the value it was given.
template <class Native>
py::Ref owner_of(Native& value) {
  using Instance = py::Instance<Native>;
  static_assert(std::is_standard_layout_v<Instance>);
  auto* storage = reinterpret_cast<unsigned char*>(&value);
  return py::Ref::borrow(reinterpret_cast<PyObject*>(storage - offsetof(Instance, storage)));
}

// ----- Message -----

struct MessageClass;

constexpr Param message_new_params[] = {{"role"}, {"content"}};
constexpr Signature message_new_sig{"Message", "__new__", message_new_params, kCause};
Result<Message> message_new(std::string role, std::string content) { return Message{std::move(role), std::move(content)}; }

constexpr Param content_params[] = {{"content"}};
constexpr Signature message_system_sig{"Message", "system", content_params, kCause};
constexpr Signature message_user_sig{"Message", "user", content_params, kCause};
constexpr Signature message_assistant_sig{"Message", "assistant", content_params, kCause};

template <const char* Role>
py::New<MessageClass> message_with_role(std::string content);

std::string_view message_role(const Message& message) { return message.role; }
std::string_view message_content(const Message& message) { return message.content; }

struct MessageClass {
  using Native = Message;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.Message";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<MessageClass>& c);
};

constexpr char kSystem[] = "system";
constexpr char kUser[] = "user";
constexpr char kAssistant[] = "assistant";

template <const char* Role>
py::New<MessageClass> message_with_role(std::string content) {
  return {Message{Role, std::move(content)}};
}

void MessageClass::describe(py::ClassBuilder<MessageClass>& c) {
  c.class_method<message_system_sig, &message_with_role<kSystem>>("");
  c.class_method<message_user_sig, &message_with_role<kUser>>("");
  c.class_method<message_assistant_sig, &message_with_role<kAssistant>>("");
  c.getter<&message_role>("role");
  c.getter<&message_content>("content");
  c.constructor<message_new_sig, &message_new>("One chat message (role + content).");
  c.repr<&inference::message_repr>();
}

// ----- ChatRequest -----

constexpr Signature request_new_sig{"ChatRequest", "__new__", {}, kCause};
Result<ChatRequest> request_new() { return ChatRequest{}; }

constexpr Signature request_system_sig{"ChatRequest", "system", content_params, kCause};
constexpr Signature request_user_sig{"ChatRequest", "user", content_params, kCause};
constexpr Signature request_assistant_sig{"ChatRequest", "assistant", content_params, kCause};

template <const char* Role>
py::Ref request_append(ChatRequest& request, std::string content) {
  request.messages.push_back(Message{Role, std::move(content)});
  return owner_of(request);
}

constexpr Param with_max_tokens_params[] = {{"n"}};
constexpr Signature with_max_tokens_sig{"ChatRequest", "with_max_tokens", with_max_tokens_params, kCause};
py::Ref request_with_max_tokens(ChatRequest& request, TokenBudget n) {
  request.max_tokens = n.value;
  return owner_of(request);
}

std::vector<py::New<MessageClass>> request_messages(const ChatRequest& request) {
  std::vector<py::New<MessageClass>> messages;
  messages.reserve(request.messages.size());
  for (const Message& message : request.messages) messages.push_back({message});
  return messages;
}

std::optional<std::uint32_t> request_max_tokens(const ChatRequest& request) { return request.max_tokens; }

struct ChatRequestClass {
  using Native = ChatRequest;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.ChatRequest";
  static constexpr bool borrow_checked = true;
  static void describe(py::ClassBuilder<ChatRequestClass>& c) {
    c.method<request_system_sig, &request_append<kSystem>>("Append a system message and return `self` for chaining.");
    c.method<request_user_sig, &request_append<kUser>>("Append a user message and return `self` for chaining.");
    c.method<request_assistant_sig, &request_append<kAssistant>>(
        "Append an assistant message and return `self` for chaining.");
    c.method<with_max_tokens_sig, &request_with_max_tokens>("Set `max_tokens` and return `self` for chaining.");
    c.getter<&request_messages>("messages");
    c.getter<&request_max_tokens>("max_tokens");
    c.constructor<request_new_sig, &request_new>("A chat completion request: messages + optional `max_tokens`.");
  }
};

// ----- ChatReply -----

constexpr Param reply_new_params[] = {{"content"}, {"model_id"}};
constexpr Signature reply_new_sig{"ChatReply", "__new__", reply_new_params, kCause};
Result<ChatReply> reply_new(std::string content, std::string model_id) {
  return ChatReply{std::move(content), std::move(model_id), std::nullopt};
}

std::string_view reply_content(const ChatReply& reply) { return reply.content; }
std::string_view reply_model_id(const ChatReply& reply) { return reply.model_id; }

constexpr Param audit_string_params[] = {{"backend_name"}};
constexpr Signature audit_string_sig{"ChatReply", "audit_string", audit_string_params, kCause};

struct ChatReplyClass {
  using Native = ChatReply;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.ChatReply";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<ChatReplyClass>& c) {
    c.getter<&reply_content>("content");
    c.getter<&reply_model_id>("model_id");
    c.method<audit_string_sig, &inference::audit_string>("\"backend=<name> model_id=<id>\" — audit-trail line.");
    c.constructor<reply_new_sig, &reply_new>("A chat completion reply (content + model id).");
    c.repr<&inference::reply_repr>();
  }
};

// ----- ModelInfo -----

std::string_view model_info_id(const ModelInfo& info) { return info.id; }

struct ModelInfoClass {
  using Native = ModelInfo;
  static constexpr const char* name = "vorn_agent._vorn_agent.inference.ModelInfo";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<ModelInfoClass>& c) {
    c.doc("One row from `LocalVllmBackend.list_models`.");
    c.getter<&model_info_id>("id");
    c.repr<&inference::model_info_repr>();
  }
};

// ----- module function -----

constexpr Param duration_millis_params[] = {{"ms"}};
constexpr Signature duration_millis_sig{nullptr, "duration_millis", duration_millis_params, kCause};
std::uint64_t duration_millis(std::uint64_t ms) { return ms; }

}  // namespace

py::Status add_inference_module(PyObject* top) {
  auto module = py::new_module("inference");
  if (!module) return std::unexpected(std::move(module.error()));
  PyObject* inference = module->get();
  if (auto added = py::add_class<MessageClass>(inference); !added) return added;
  if (auto added = py::add_class<ChatRequestClass>(inference); !added) return added;
  if (auto added = py::add_class<ChatReplyClass>(inference); !added) return added;
  if (auto added = py::add_class<ModelInfoClass>(inference); !added) return added;
  PyMethodDef& millis = py::function_def<duration_millis_sig, &duration_millis>(
      "`Duration` builder exported for tests that want to tweak timeouts.");
  if (auto added = py::add_function(inference, millis); !added) return added;
  if (auto added = py::add(inference, "VornError", py::Ref::borrow(vorn_error_type())); !added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
