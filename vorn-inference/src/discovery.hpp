#pragma once
// Finding an Ollama server. `discover` trusts OLLAMA_HOST when it is set
// (even empty) and sends nothing; otherwise, and for every entry of
// `discover_strict` (the override first when set), candidates are probed one
// after another with GET {candidate}/api/tags, each bounded by 500 ms, and the
// first that answers 2xx wins. The backend returned is bound to the chosen
// text exactly as it stood.
//
// Failure messages:
//   "no reachable Ollama endpoint found (tried {} candidates)"
//   "discover_strict: no reachable Ollama endpoint (tried {} candidates)"
//   the HTTP client's text when the probe client cannot be built
// Diagnostic events (target "vorn_inference::local", INFO, field "endpoint"):
//   "Ollama endpoint chosen via OLLAMA_HOST (verbatim, not probed)"
//   "Ollama endpoint chosen by discovery probe"
//   "Ollama endpoint chosen (strict)"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/runtime/task.hpp"
#include "vorn-inference/src/local_backend.hpp"

namespace vorn::inference {

// The built-in candidates, in probe order: an in-cluster proxy service, a
// private host three times, then the loopback address. A new list each call.
std::vector<std::string> default_ollama_endpoints();

// Whether `candidate` answers the liveness request with a 2xx status.
rt::Task<bool> probe_ollama_endpoint(const http::Client& probe, std::string candidate);

rt::Task<std::expected<BackendRecord, std::string>> ollama_discover_task(std::string model);
rt::Task<std::expected<BackendRecord, std::string>> ollama_discover_strict_task(std::string model);

}  // namespace vorn::inference
