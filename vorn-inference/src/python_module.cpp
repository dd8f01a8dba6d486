// The `inference` submodule: the chat value classes, `duration_millis` and
// the shared VornError type; the backends and the registry are bound in
// python_backends.cpp.

#include "vorn-inference/src/python_module.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/python/binding.hpp"
#include "vorn-core/src/python_types.hpp"
#include "vorn-inference/src/chat.hpp"
#include "vorn-inference/src/python_classes.hpp"

namespace vorn::py_modules {
namespace {

// The completion budget of `with_max_tokens`: any integer through __index__,
// held to 0 ..= 4294967295 with texts of its own.
struct TokenBudget {
  // The range check runs in FromPy<TokenBudget>::extract, so any TokenBudget a request method
  // receives already fits in 32 bits.
  std::uint32_t value;
};

}  // namespace
}  // namespace vorn::py_modules

namespace vorn::py {

// Converts a Python argument by reading it as a signed 64-bit integer first and only then checking
// the 32-bit unsigned range: 256 becomes 256, -1 fails as too small and 4294967296 fails as too
// large, both with OverflowError.
template <>
struct FromPy<py_modules::TokenBudget> {
  static Result<py_modules::TokenBudget> extract(PyObject* object) {
    auto wide = extract_i64(object);
    // An error from extract_i64 itself is passed on unchanged, so only in-range 64-bit values
    // reach the two checks below.
    if (!wide) return std::unexpected(std::move(wide.error()));
    if (*wide < 0) return fail(PyExc_OverflowError, "number too small to fit in target type");
    // Negatives were rejected on the line above, so this comparison of a signed value against the
    // unsigned maximum only has to catch values from 4294967296 upward.
    if (*wide > std::numeric_limits<std::uint32_t>::max()) {
      return fail(PyExc_OverflowError, "number too large to fit in target type");
    }
    return py_modules::TokenBudget{static_cast<std::uint32_t>(*wide)};
  }
};

}  // namespace vorn::py

namespace vorn::py_modules {

using namespace inference_classes;

namespace {

using inference::ChatReply;
using inference::ChatRequest;
using inference::Message;
using inference::ModelInfo;
using py::Result;

// ----- Message -----

Result<Message> message_new(std::string role, std::string content) { return Message{std::move(role), std::move(content)}; }

// The role texts are named constant arrays so that their addresses can serve as non-type template
// arguments to message_with_role and request_append below.
constexpr char kSystem[] = "system";
constexpr char kUser[] = "user";
constexpr char kAssistant[] = "assistant";

// One instantiation per role: Role fixes the role text at compile time, so each Python class
// method takes only the content.
template <const char* Role>
py::New<MessageClass> message_with_role(std::string content) {
  return {Message{Role, std::move(content)}};
}

}  // namespace

// Python sees Message.system, Message.user and Message.assistant as class methods that return a
// new Message, role and content as attributes, and a two-argument constructor.
void MessageClass::describe(py::ClassBuilder<MessageClass>& c) {
  c.class_method<&message_with_role<kSystem>>("system", {"content"}, "", kCause);
  c.class_method<&message_with_role<kUser>>("user", {"content"}, "", kCause);
  c.class_method<&message_with_role<kAssistant>>("assistant", {"content"}, "", kCause);
  c.member<&Message::role>("role");
  c.member<&Message::content>("content");
  c.constructor<&message_new>({"role", "content"}, "One chat message (role + content).", kCause);
  c.repr<&inference::message_repr>();
}

namespace {

// ----- ChatRequest -----

Result<ChatRequest> request_new() { return ChatRequest{}; }

// Messages are appended in call order, so a chain such as request.system(a).user(b) keeps a before
// b.
template <const char* Role>
void request_append(ChatRequest& request, std::string content) {
  request.messages.push_back(Message{Role, std::move(content)});
}

// Only values that passed the FromPy<TokenBudget> range check reach this function, so the
// assignment never narrows.
void request_with_max_tokens(ChatRequest& request, TokenBudget n) { request.max_tokens = n.value; }

}  // namespace

void ChatRequestClass::describe(py::ClassBuilder<ChatRequestClass>& c) {
  c.chaining_method<&request_append<kSystem>>("system", {"content"},
                                              "Append a system message and return `self` for chaining.", kCause);
  c.chaining_method<&request_append<kUser>>("user", {"content"},
                                            "Append a user message and return `self` for chaining.", kCause);
  c.chaining_method<&request_append<kAssistant>>("assistant", {"content"},
                                                 "Append an assistant message and return `self` for chaining.", kCause);
  c.chaining_method<&request_with_max_tokens>("with_max_tokens", {"n"},
                                              "Set `max_tokens` and return `self` for chaining.", kCause);
  // MessageClass is given as the element class, so the list's items are presented as Message
  // objects.
  c.member<&ChatRequest::messages, MessageClass>("messages");
  c.member<&ChatRequest::max_tokens>("max_tokens");
  c.constructor<&request_new>({}, "A chat completion request: messages + optional `max_tokens`.", kCause);
}

namespace {

// ----- ChatReply -----

Result<ChatReply> reply_new(std::string content, std::string model_id) {
  // A reply built from Python has no usage figures; only content and model id can be set.
  return ChatReply{std::move(content), std::move(model_id), std::nullopt};
}

}  // namespace

void ChatReplyClass::describe(py::ClassBuilder<ChatReplyClass>& c) {
  c.member<&ChatReply::content>("content");
  c.member<&ChatReply::model_id>("model_id");
  c.method<&inference::audit_string>("audit_string", {"backend_name"},
                                     "\"backend=<name> model_id=<id>\" — audit-trail line.", kCause);
  c.constructor<&reply_new>({"content", "model_id"}, "A chat completion reply (content + model id).", kCause);
  c.repr<&inference::reply_repr>();
}

// No constructor is described for ModelInfo here; Python code can read its id and repr.
void ModelInfoClass::describe(py::ClassBuilder<ModelInfoClass>& c) {
  c.doc("One row from `LocalVllmBackend.list_models`.");
  c.member<&ModelInfo::id>("id");
  c.repr<&inference::model_info_repr>();
}

namespace {

// ----- module function -----

std::uint64_t duration_millis(std::uint64_t ms) { return ms; }

}  // namespace

// Builds the submodule step by step and returns the first error. `top` is changed only by the last
// step, after every class, the function and the exception have been added.
py::Status add_inference_module(PyObject* top) {
  auto module = py::new_submodule<PyVornError>("inference");
  if (!module) return std::unexpected(std::move(module.error()));
  // The raw pointer is taken while `module` still owns the submodule, and it is used at the
  // add_exception step before the submodule is moved into attach_submodule.
  PyObject* inference = module->get();
  auto added = py::add_classes<MessageClass, ChatRequestClass, ChatReplyClass, ModelInfoClass>(*module);
  if (!added) return added;
  // The backend classes are added to the same submodule after the value classes, and any failure
  // returns before duration_millis is added.
  added = add_backend_classes(*module);
  if (!added) return added;
  added = py::add_functions(*module, {
    py::function<&duration_millis>("duration_millis", {"ms"},
                                   "`Duration` builder exported for tests that want to tweak timeouts.", kCause),
  });
  if (!added) return added;
  // The exception is added under the name VornError, next to the classes; the submodule itself was
  // created with PyVornError as its template argument.
  added = py::add_exception<PyVornError>(inference, "VornError");
  if (!added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
