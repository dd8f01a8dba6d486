/*
 * Fetches and decodes the model listing of an OpenAI-compatible server. vllm_list_models_request
 * sends one GET under a single deadline that covers both sending and reading the body. It turns
 * timeouts, transport errors and non-2xx statuses into message strings, and hands a 2xx body to
 * models_from_listing, which collects the string ids.
 */
#include "vorn-inference/src/list_models.hpp"

#include <fmt/format.h>

#include "platform/http/text_body.hpp"
#include "platform/json/reader.hpp"
#include "vorn-inference/src/http_status.hpp"
#include "vorn-inference/src/reply_limits.hpp"

namespace vorn::inference {
namespace {

constexpr std::string_view kMissingData = "vLLM list_models response missing 'data' array";

}  // namespace

std::expected<std::vector<ModelInfo>, std::string> models_from_listing(std::string_view body) {
  auto parsed = json::parse(body);
  // A parse failure is worded as the HTTP client's decode error, so it reads like the other body
  // failures.
  if (!parsed) return std::unexpected(http::Error::decode(parsed.error().display()).display());
  const json::Value& root = *parsed;
  const json::Value* data = root.is_object() ? root.as_object().find("data") : nullptr;
  if (data == nullptr || !data->is_array()) return std::unexpected(std::string(kMissingData));
  std::vector<ModelInfo> models;
  for (const json::Value& entry : data->as_array()) {
    // Entries that are not objects, or whose id is missing or not a string, are skipped rather
    // than failing the listing. For example, [{"id":"a"},3,{"id":7}] yields only "a".
    if (!entry.is_object()) continue;
    const json::Value* id = entry.as_object().find("id");
    if (id != nullptr && id->is_string()) models.push_back(ModelInfo{std::string(id->as_string())});
  }
  return models;
}

rt::Task<std::expected<std::vector<ModelInfo>, std::string>> vllm_list_models_request(BackendRecord backend) {
  using Outcome = std::expected<std::vector<ModelInfo>, std::string>;
  // The same deadline is passed to both send and read_to_end, so together they cannot exceed the
  // request timeout.
  const rt::Instant deadline = rt::now() + backend->request_timeout;
  http::Request request{http::Method::get, endpoint_url(backend->endpoint, "/v1/models"), {}, {}};
  if (backend->api_key) request.headers.push_back({"Authorization", "Bearer " + *backend->api_key});

  auto sent = co_await backend->client.send(std::move(request), deadline);
  if (sent.timed_out()) co_return std::unexpected(std::string(kDeadlineElapsed));
  if (!*sent) co_return std::unexpected(fmt::format("vLLM list_models request failed: {}", sent->error().display()));
  http::Response response = std::move(**sent);

  // Read whole into one JSON value, so held to the size of one record.
  auto body = co_await http::read_to_end(response, deadline, kMaxRecordBytes);
  if (body.timed_out()) co_return std::unexpected(std::string(kDeadlineElapsed));
  // The status is judged before the body's read result, so a failing status is reported even when
  // its body could not be read; its text is then empty.
  if (response.status() < 200 || response.status() > 299) {
    const std::string text = *body ? http::decode_text_body(**body, response.header("content-type")) : std::string();
    // status_text gives text like "503 Service Unavailable", which status_from_error_text reads
    // back after "returned " when the error is classified.
    co_return std::unexpected(fmt::format("vLLM list_models returned {}: {}", status_text(response.status()), text));
  }
  // Reached only for a 2xx status whose body could not be read or decoded.
  if (!*body) co_return std::unexpected(body->error().display());
  co_return Outcome(models_from_listing(**body));
}

}  // namespace vorn::inference
