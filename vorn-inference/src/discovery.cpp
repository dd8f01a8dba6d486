/*
 * Picks an Ollama server for a new local backend. Both discovery tasks build one probe client
 * capped at 500 ms per request and hand a candidate list to first_reachable, which stops at the
 * first 2xx answer; the plain task skips probing whenever OLLAMA_HOST yields a value, while the
 * strict task only puts that value first. Each choice emits one INFO event naming the endpoint.
 */
#include "vorn-inference/src/discovery.hpp"

#include <chrono>

#include <fmt/format.h>

#include "platform/diag/diag.hpp"
#include "vorn-core/src/env.hpp"

namespace vorn::inference {
namespace {

constexpr std::string_view kTarget = "vorn_inference::local";
// The probe client's total timeout: a silent candidate costs at most half a second, so five silent
// defaults make discovery wait about 2.5 s.
constexpr std::chrono::milliseconds kProbeTimeout{500};

// Both names lie under suffixes that no public resolver answers
// (".svc.cluster.local" inside a cluster, ".internal" on a private network),
// so a prompt can never reach a public host that happens to hold the name.
constexpr std::string_view kClusterProxy = "http://ollama-proxy.vorn.svc.cluster.local:11434";
constexpr std::string_view kPrivateHost = "http://ollama.vorn.internal:11434";
constexpr std::string_view kLoopback = "http://127.0.0.1:11434";

void chosen(std::string_view message, std::string_view endpoint) {
  diag::emit(kTarget, diag::Level::info, std::string(message), {{"endpoint", std::string(endpoint)}});
}

// The probe client, or the client's error text.
std::expected<http::Client, std::string> probe_client() {
  auto client = http::Client::build({.total_timeout = kProbeTimeout});
  // A build failure comes back as display text, matching the string errors the discovery tasks
  // return.
  if (!client) return std::unexpected(client.error().display());
  return std::move(*client);
}

// The first of `candidates` that answers, if any.
rt::Task<std::optional<std::string>> first_reachable(const http::Client& probe, std::vector<std::string> candidates) {
  for (std::string& candidate : candidates) {
    // Candidates are probed strictly one after another; the winner is moved out of the owned
    // vector and later ones are never contacted.
    if (co_await probe_ollama_endpoint(probe, candidate)) co_return std::move(candidate);
  }
  co_return std::nullopt;
}

}  // namespace

std::vector<std::string> default_ollama_endpoints() {
  // The private host appears three times, so it gets up to three probes before the loopback
  // address is tried.
  return {std::string(kClusterProxy), std::string(kPrivateHost), std::string(kPrivateHost), std::string(kPrivateHost),
          std::string(kLoopback)};
}

rt::Task<bool> probe_ollama_endpoint(const http::Client& probe, std::string candidate) {
  http::Request liveness{http::Method::get, endpoint_url(candidate, "/api/tags"), {}, {}};
  // A 3xx, 4xx or 5xx status, a transport error or the timeout all give false, and no reason is
  // kept.
  auto sent = co_await probe.send(std::move(liveness));
  // The body is never read: the response goes at once.
  co_return !sent.timed_out() && sent->has_value() && (*sent)->status() >= 200 && (*sent)->status() <= 299;
}

rt::Task<std::expected<BackendRecord, std::string>> ollama_discover_task(std::string model) {
  if (auto host = core::env_text("OLLAMA_HOST")) {
    chosen("Ollama endpoint chosen via OLLAMA_HOST (verbatim, not probed)", *host);
    co_return new_local_backend(std::move(*host), std::move(model));
  }
  auto probe = probe_client();
  if (!probe) co_return std::unexpected(std::move(probe.error()));
  std::vector<std::string> candidates = default_ollama_endpoints();
  // Counted before the list is handed away; with the built-in list the message reports 5.
  const std::size_t tried = candidates.size();
  if (auto found = co_await first_reachable(*probe, std::move(candidates))) {
    chosen("Ollama endpoint chosen by discovery probe", *found);
    co_return new_local_backend(std::move(*found), std::move(model));
  }
  co_return std::unexpected(fmt::format("no reachable Ollama endpoint found (tried {} candidates)", tried));
}

rt::Task<std::expected<BackendRecord, std::string>> ollama_discover_strict_task(std::string model) {
  std::vector<std::string> entries;
  // Here the override is probed like any other entry, so the count is 6 when it is set and 5
  // otherwise.
  if (auto host = core::env_text("OLLAMA_HOST")) entries.push_back(std::move(*host));
  for (std::string& candidate : default_ollama_endpoints()) entries.push_back(std::move(candidate));
  auto probe = probe_client();
  if (!probe) co_return std::unexpected(std::move(probe.error()));
  const std::size_t tried = entries.size();
  if (auto found = co_await first_reachable(*probe, std::move(entries))) {
    chosen("Ollama endpoint chosen (strict)", *found);
    co_return new_local_backend(std::move(*found), std::move(model));
  }
  co_return std::unexpected(fmt::format("discover_strict: no reachable Ollama endpoint (tried {} candidates)", tried));
}

}  // namespace vorn::inference
