// The backends and the registry of the `inference` submodule. Each awaitable
// method checks and copies its arguments, then hands its work to the asyncio
// bridge; nothing here waits.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/python/binding.hpp"
#include "platform/runtime/asyncio.hpp"
#include "vorn-core/src/python_types.hpp"
#include "vorn-inference/src/discovery.hpp"
#include "vorn-inference/src/list_models.hpp"
#include "vorn-inference/src/python_classes.hpp"
#include "vorn-inference/src/registry.hpp"

namespace vorn::py_modules {

using namespace inference_classes;

namespace {

using inference::BackendRecord;
using py::Param;
using py::Result;
using py::Signature;
namespace bridge = rt::asyncio;

// ----- results at delivery -----

Result<py::Ref> ollama_object(BackendRecord&& record) {
  return py::to_python(py::New<LocalOllamaBackendClass>{OllamaHandle{std::move(record)}});
}

Result<py::Ref> reply_object(inference::ChatReply&& reply) {
  return py::to_python(py::New<ChatReplyClass>{std::move(reply)});
}

Result<py::Ref> model_list(std::vector<inference::ModelInfo>&& models) {
  std::vector<py::New<ModelInfoClass>> objects;
  objects.reserve(models.size());
  for (inference::ModelInfo& model : models) objects.push_back({std::move(model)});
  return py::to_python(std::move(objects));
}

Result<py::Ref> none_object(py::None&&) { return py::to_python(py::None{}); }
Result<py::Ref> text_list(std::vector<std::string>&& texts) { return py::to_python(std::move(texts)); }
Result<py::Ref> count_object(std::size_t&& count) { return py::to_python(count); }

// Python sees the outermost message of a chat failure only.
bridge::Work<inference::ChatReply> outermost_message(rt::Task<inference::ChatOutcome> work) {
  auto outcome = co_await std::move(work);
  if (!outcome) co_return std::unexpected(outcome.error().display());
  co_return std::move(*outcome);
}

rt::Task<py::None> then_none(rt::Task<void> work) {
  co_await std::move(work);
  co_return py::None{};
}

// ----- members both backend kinds share -----

template <class Handle>
std::string_view endpoint_of(const Handle& self) {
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
  return inference::kind_name(Kind);
}

template <inference::BackendKind Kind, class Handle>
Result<py::Ref> complete(const Handle& self, py::Held<ChatRequestClass> request) {
  const inference::LocalKindBackend backend(Kind, self.record);
  return bridge::awaitable<inference::ChatReply>(outermost_message(backend.complete(request.value())), "complete",
                                                 &reply_object);
}

constexpr Param tier_params[] = {{"tier"}};
constexpr Param request_params[] = {{"request"}};
constexpr Param model_params[] = {{"model"}};

// ----- LocalOllamaBackend -----

constexpr char kOllama[] = "LocalOllamaBackend";

constexpr Param ollama_new_params[] = {{"endpoint"}, {"model"}};
constexpr Signature ollama_new_sig{kOllama, "__new__", ollama_new_params, kCause};
Result<OllamaHandle> ollama_new(std::string endpoint, std::string model) {
  return OllamaHandle{inference::new_local_backend(std::move(endpoint), std::move(model))};
}

constexpr Signature ollama_endpoint_sig{kOllama, "endpoint", {}, kCause};
constexpr Signature default_endpoints_sig{kOllama, "default_endpoints", {}, kCause};
constexpr Signature discover_sig{kOllama, "discover", model_params, kCause};
constexpr Signature discover_strict_sig{kOllama, "discover_strict", model_params, kCause};
constexpr Signature ollama_complete_sig{kOllama, "complete", request_params, kCause};
constexpr Signature ollama_supports_tier_sig{kOllama, "supports_tier", tier_params, kCause};
constexpr Signature ollama_name_sig{kOllama, "name", {}, kCause};
constexpr Signature ollama_model_id_sig{kOllama, "model_id", {}, kCause};

std::vector<std::string> default_endpoints() { return inference::default_ollama_endpoints(); }

Result<py::Ref> discover(std::string model) {
  return bridge::awaitable<BackendRecord>(inference::ollama_discover_task(std::move(model)), "discover",
                                          &ollama_object);
}

Result<py::Ref> discover_strict(std::string model) {
  return bridge::awaitable<BackendRecord>(inference::ollama_discover_strict_task(std::move(model)), "discover_strict",
                                          &ollama_object);
}


// ----- LocalVllmBackend -----

constexpr char kVllm[] = "LocalVllmBackend";

constexpr Param vllm_new_params[] = {{"endpoint"}, {"model"}, {"api_key", "None"}};
constexpr Signature vllm_new_sig{kVllm, "__new__", vllm_new_params, kCause};
Result<VllmHandle> vllm_new(std::string endpoint, std::string model, std::optional<std::string> api_key) {
  return VllmHandle{inference::new_local_backend(std::move(endpoint), std::move(model), std::move(api_key))};
}

constexpr Signature vllm_endpoint_sig{kVllm, "endpoint", {}, kCause};
constexpr Signature vllm_complete_sig{kVllm, "complete", request_params, kCause};
constexpr Signature list_models_sig{kVllm, "list_models", {}, kCause};
constexpr Signature vllm_supports_tier_sig{kVllm, "supports_tier", tier_params, kCause};
constexpr Signature vllm_name_sig{kVllm, "name", {}, kCause};
constexpr Signature vllm_model_id_sig{kVllm, "model_id", {}, kCause};

Result<py::Ref> list_models(const VllmHandle& self) {
  return bridge::awaitable<std::vector<inference::ModelInfo>>(inference::vllm_list_models_request(self.record),
                                                              "list_models", &model_list);
}


// ----- BackendRegistry -----

constexpr char kRegistry[] = "BackendRegistry";
constexpr Param backend_params[] = {{"backend"}};

constexpr Signature registry_new_sig{kRegistry, "__new__", {}, kCause};
Result<RegistryHandle> registry_new() { return RegistryHandle{std::make_shared<inference::BackendRegistry>()}; }

constexpr Signature register_ollama_sig{kRegistry, "register_ollama", backend_params, kCause};
constexpr Signature register_vllm_sig{kRegistry, "register_vllm", backend_params, kCause};
constexpr Signature names_sig{kRegistry, "names", {}, kCause};
constexpr Signature len_sig{kRegistry, "len", {}, kCause};

// Appends a backend of the class `Def`, seen as a server of kind `Kind`.
template <inference::BackendKind Kind, class Def>
Result<py::Ref> register_backend(const RegistryHandle& self, py::Held<Def> backend) {
  auto entry = std::make_unique<inference::LocalKindBackend>(Kind, backend.value().record);
  return bridge::awaitable<py::None>(then_none(inference::register_backend(self.record, std::move(entry))),
                                     &none_object);
}

Result<py::Ref> names(const RegistryHandle& self) {
  return bridge::awaitable<std::vector<std::string>>(inference::backend_names(self.record), &text_list);
}

Result<py::Ref> count(const RegistryHandle& self) {
  return bridge::awaitable<std::size_t>(inference::backend_count(self.record), &count_object);
}

}  // namespace

void inference_classes::LocalOllamaBackendClass::describe(py::ClassBuilder<LocalOllamaBackendClass>& c) {
  c.method<ollama_endpoint_sig, &endpoint_of<OllamaHandle>>("Endpoint URL the backend is bound to.");
  c.class_method<default_endpoints_sig, &default_endpoints>(
      "Built-in fallback endpoint list (in-cluster proxy + private\n"
      "names + localhost). Use this as the candidate list for\n"
      "`discover_with_candidates`.");
  c.class_method<discover_sig, &discover>(
      "Probe endpoints (env first, then defaults) and return a\n"
      "backend bound to the first reachable one. Awaitable.");
  c.class_method<discover_strict_sig, &discover_strict>(
      "Strict probe: every candidate (including any env override)\n"
      "must respond to `/api/tags` for selection. Awaitable.");
  c.method<ollama_complete_sig, &complete<inference::BackendKind::ollama, OllamaHandle>>(
      "Issue one chat completion. Returns an awaitable yielding a\n"
      "`ChatReply`. Retries 5xx/connection errors transparently.");
  c.method<ollama_supports_tier_sig, &supports_every_tier<OllamaHandle>>("");
  c.method<ollama_name_sig, &name_of<inference::BackendKind::ollama, OllamaHandle>>("");
  c.method<ollama_model_id_sig, &model_of<OllamaHandle>>("");
  c.constructor<ollama_new_sig, &ollama_new>("Ollama-compatible HTTP backend.");
}

void inference_classes::LocalVllmBackendClass::describe(py::ClassBuilder<LocalVllmBackendClass>& c) {
  c.method<vllm_endpoint_sig, &endpoint_of<VllmHandle>>("");
  c.method<vllm_complete_sig, &complete<inference::BackendKind::vllm, VllmHandle>>("");
  c.method<list_models_sig, &list_models>("`GET /v1/models`. Returns an awaitable yielding `list[ModelInfo]`.");
  c.method<vllm_supports_tier_sig, &supports_every_tier<VllmHandle>>("");
  c.method<vllm_name_sig, &name_of<inference::BackendKind::vllm, VllmHandle>>("");
  c.method<vllm_model_id_sig, &model_of<VllmHandle>>("");
  c.constructor<vllm_new_sig, &vllm_new>("vLLM (OpenAI-compatible) HTTP backend.");
}

void inference_classes::BackendRegistryClass::describe(py::ClassBuilder<BackendRegistryClass>& c) {
  c.method<register_ollama_sig, &register_backend<inference::BackendKind::ollama, LocalOllamaBackendClass>>("Register a `LocalOllamaBackend`.");
  c.method<register_vllm_sig, &register_backend<inference::BackendKind::vllm, LocalVllmBackendClass>>("Register a `LocalVllmBackend`.");
  c.method<names_sig, &names>("Backend names in registration order. Awaitable.");
  c.method<len_sig, &count>("Backend count. Awaitable.");
  c.constructor<registry_new_sig, &registry_new>("Registry of inference backends; pick by tier.");
}

py::Status add_backend_classes(PyObject* module) {
  if (auto added = py::add_class<LocalOllamaBackendClass>(module); !added) return added;
  if (auto added = py::add_class<LocalVllmBackendClass>(module); !added) return added;
  return py::add_class<BackendRegistryClass>(module);
}

}  // namespace vorn::py_modules
