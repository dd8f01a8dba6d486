// The backends and the registry of the `inference` submodule. Each awaitable
// method checks and copies its arguments, then hands its work to the asyncio
// bridge; nothing here waits.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/error.hpp"
#include "platform/python/binding.hpp"
#include "platform/runtime/asyncio.hpp"
#include "vorn-core/src/python_types.hpp"
#include "vorn-inference/src/discovery.hpp"
#include "vorn-inference/src/list_models.hpp"
#include "vorn-inference/src/python_classes.hpp"
#include "vorn-inference/src/registry.hpp"

namespace vorn::py_modules {

// A transfer that ran out of memory fails in the words the binding layer
// uses when memory runs out anywhere else.
static_assert(http::kMemoryExhausted == py::kMemoryExhaustedText);

using namespace inference_classes;

namespace {

using inference::BackendRecord;
using py::Result;
namespace bridge = rt::asyncio;

// ----- results at delivery -----

Result<py::Ref> ollama_object(BackendRecord&& record) {
  // A delivery converter that wraps the discovered record in a new LocalOllamaBackend object once
  // the task succeeds.
  return py::to_python(py::New<LocalOllamaBackendClass>{OllamaHandle{std::move(record)}});
}

Result<py::Ref> reply_object(inference::ChatReply&& reply) {
  return py::to_python(py::New<ChatReplyClass>{std::move(reply)});
}

// Each model is moved into its own ModelInfo object. Reserving up front keeps the vector from
// growing repeatedly.
Result<py::Ref> model_list(std::vector<inference::ModelInfo>&& models) {
  std::vector<py::New<ModelInfoClass>> objects;
  objects.reserve(models.size());
  for (inference::ModelInfo& model : models) objects.push_back({std::move(model)});
  return py::to_python(std::move(objects));
}

// Converters for the registry's awaitables: register_* delivers None, names delivers a list of
// strings, and len delivers an integer.
Result<py::Ref> none_object(py::None&&) { return py::to_python(py::None{}); }
Result<py::Ref> text_list(std::vector<std::string>&& texts) { return py::to_python(std::move(texts)); }
Result<py::Ref> count_object(std::size_t&& count) { return py::to_python(count); }

// Python sees the outermost message of a chat failure only.
bridge::Work<inference::ChatReply> outermost_message(rt::Task<inference::ChatOutcome> work) {
  // On failure, the chain is replaced by its display() text, so Python receives only that message
  // and not the inner causes.
  auto outcome = co_await std::move(work);
  if (!outcome) co_return std::unexpected(outcome.error().display());
  co_return std::move(*outcome);
}

// Turns a task without a result into one yielding None, so the bridge has a value to deliver.
rt::Task<py::None> then_none(rt::Task<void> work) {
  co_await std::move(work);
  co_return py::None{};
}

// ----- members both backend kinds share -----

template <class Handle>
std::string_view endpoint_of(const Handle& self) {
  // Used by both backend classes; it reads the record shared by every copy of the handle.
  return self.record->endpoint;
}

template <class Handle>
std::string_view model_of(const Handle& self) {
  return self.record->model;
}

template <class Handle>
bool supports_every_tier(const Handle&, core::Tier) {
  return true;
}

template <inference::BackendKind Kind, class Handle>
std::string_view name_of(const Handle&) {
  // The name comes from the template's Kind, not from the record.
  return inference::kind_name(Kind);
}

template <inference::BackendKind Kind, class Handle>
Result<py::Ref> complete(const Handle& self, py::Held<ChatRequestClass> request) {
  // A LocalKindBackend is built for each call over the handle's shared record. The string
  // "complete" labels the awaitable.
  const inference::LocalKindBackend backend(Kind, self.record);
  return bridge::awaitable<inference::ChatReply>(outermost_message(backend.complete(request.value())), "complete",
                                                 &reply_object);
}

// ----- LocalOllamaBackend -----

Result<OllamaHandle> ollama_new(std::string endpoint, std::string model) {
  // An Ollama backend is created without an API key; only the vLLM constructor passes one.
  return OllamaHandle{inference::new_local_backend(std::move(endpoint), std::move(model))};
}

std::vector<std::string> default_endpoints() { return inference::default_ollama_endpoints(); }

Result<py::Ref> discover(std::string model) {
  // discover and discover_strict differ only in the probing task they start and the label on the
  // awaitable.
  return bridge::awaitable<BackendRecord>(inference::ollama_discover_task(std::move(model)), "discover",
                                          &ollama_object);
}

Result<py::Ref> discover_strict(std::string model) {
  return bridge::awaitable<BackendRecord>(inference::ollama_discover_strict_task(std::move(model)), "discover_strict",
                                          &ollama_object);
}

// ----- LocalVllmBackend -----

Result<VllmHandle> vllm_new(std::string endpoint, std::string model, std::optional<std::string> api_key) {
  return VllmHandle{inference::new_local_backend(std::move(endpoint), std::move(model), std::move(api_key))};
}

Result<py::Ref> list_models(const VllmHandle& self) {
  // Only the vLLM class binds this.
  return bridge::awaitable<std::vector<inference::ModelInfo>>(inference::vllm_list_models_request(self.record),
                                                              "list_models", &model_list);
}

// ----- BackendRegistry -----

Result<RegistryHandle> registry_new() { return RegistryHandle{std::make_shared<inference::BackendRegistry>()}; }

// Appends a backend of the class `Def`, seen as a server of kind `Kind`.
template <inference::BackendKind Kind, class Def>
Result<py::Ref> register_backend(const RegistryHandle& self, py::Held<Def> backend) {
  // The registry entry shares the backend object's record rather than holding a separate one. The
  // awaitable's label follows Kind, so each registering method names itself.
  auto entry = std::make_unique<inference::LocalKindBackend>(Kind, backend.value().record);
  return bridge::awaitable<py::None>(then_none(inference::register_backend(self.record, std::move(entry))),
                                     Kind == inference::BackendKind::ollama ? "register_ollama" : "register_vllm",
                                     &none_object);
}

Result<py::Ref> names(const RegistryHandle& self) {
  return bridge::awaitable<std::vector<std::string>>(inference::backend_names(self.record), "names", &text_list);
}

// Labelled "len", which is the name this method has in Python.
Result<py::Ref> count(const RegistryHandle& self) {
  return bridge::awaitable<std::size_t>(inference::backend_count(self.record), "len", &count_object);
}

}  // namespace

void LocalOllamaBackendClass::describe(py::ClassBuilder<LocalOllamaBackendClass>& c) {
  c.method<&endpoint_of<OllamaHandle>>("endpoint", {}, "Endpoint URL the backend is bound to.", kCause);
  c.class_method<&default_endpoints>("default_endpoints", {},
                                     "Built-in fallback endpoint list (in-cluster proxy + private\n"
                                     "names + localhost). Use this as the candidate list for\n"
                                     "`discover_with_candidates`.",
                                     kCause);
  c.class_method<&discover>("discover", {"model"},
                            "Probe endpoints (env first, then defaults) and return a\n"
                            "backend bound to the first reachable one. Awaitable.",
                            kCause);
  c.class_method<&discover_strict>("discover_strict", {"model"},
                                   "Strict probe: every candidate (including any env override)\n"
                                   "must respond to `/api/tags` for selection. Awaitable.",
                                   kCause);
  // Both backend kinds bind the same template; only Kind and the handle type differ.
  c.method<&complete<inference::BackendKind::ollama, OllamaHandle>>(
      "complete", {"request"},
      "Issue one chat completion. Returns an awaitable yielding a\n"
      "`ChatReply`. Retries 5xx/connection errors transparently.",
      kCause);
  c.method<&supports_every_tier<OllamaHandle>>("supports_tier", {"tier"}, "", kCause);
  c.method<&name_of<inference::BackendKind::ollama, OllamaHandle>>("name", {}, "", kCause);
  c.method<&model_of<OllamaHandle>>("model_id", {}, "", kCause);
  c.constructor<&ollama_new>({"endpoint", "model"}, "Ollama-compatible HTTP backend.", kCause);
}

void LocalVllmBackendClass::describe(py::ClassBuilder<LocalVllmBackendClass>& c) {
  c.method<&endpoint_of<VllmHandle>>("endpoint", {}, "", kCause);
  c.method<&complete<inference::BackendKind::vllm, VllmHandle>>("complete", {"request"}, "", kCause);
  c.method<&list_models>("list_models", {}, "`GET /v1/models`. Returns an awaitable yielding `list[ModelInfo]`.",
                         kCause);
  c.method<&supports_every_tier<VllmHandle>>("supports_tier", {"tier"}, "", kCause);
  c.method<&name_of<inference::BackendKind::vllm, VllmHandle>>("name", {}, "", kCause);
  c.method<&model_of<VllmHandle>>("model_id", {}, "", kCause);
  // api_key defaults to None, which becomes an empty optional for vllm_new.
  c.constructor<&vllm_new>({"endpoint", "model", {"api_key", "None"}}, "vLLM (OpenAI-compatible) HTTP backend.",
                           kCause);
}

void BackendRegistryClass::describe(py::ClassBuilder<BackendRegistryClass>& c) {
  c.method<&register_backend<inference::BackendKind::ollama, LocalOllamaBackendClass>>(
      "register_ollama", {"backend"}, "Register a `LocalOllamaBackend`.", kCause);
  c.method<&register_backend<inference::BackendKind::vllm, LocalVllmBackendClass>>(
      "register_vllm", {"backend"}, "Register a `LocalVllmBackend`.", kCause);
  c.method<&names>("names", {}, "Backend names in registration order. Awaitable.", kCause);
  c.method<&count>("len", {}, "Backend count. Awaitable.", kCause);
  c.constructor<&registry_new>({}, "Registry of inference backends; pick by tier.", kCause);
}

// The classes are added in the order Ollama backend, vLLM backend, registry.
py::Status add_backend_classes(const py::Submodule& module) {
  return py::add_classes<LocalOllamaBackendClass, LocalVllmBackendClass, BackendRegistryClass>(module);
}

}  // namespace vorn::py_modules
