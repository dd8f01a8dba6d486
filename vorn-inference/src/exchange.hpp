#pragma once
// The two steps every chat exchange shares, whatever the server speaks:
// sending the request within its deadline, and reading the whole reply body
// within an idle window per chunk and a limit for the whole body. `label`
// names the server kind in every message ("Ollama", "vLLM").
//
// Failure messages (each one link; embedded errors show their outermost message):
//   "local inference request failed: deadline elapsed"       no headers before the send deadline
//   "{label} request failed: {client's text}"                 the request could not be sent
//   "{label} returned {status}: {body}"                       a status outside 2xx, body read whole
//   "{label} returned {status}: {body}; response body read failure: {read error}"
//   "{label} request failed reading response: {read error}"   a 2xx body broke off
//   "{label} response: {parse error}; response body read failure: {read error}"
//                                                             a 2xx body broke off after the server
//                                                             reported an error; the parse error is its cause
// Read errors: "deadline has elapsed" (an idle window ran out),
//   "total read deadline elapsed (each chunk arrived within the {T} idle
//   window, but the stream never finished)", or the client's own text.
// A 2xx body goes to its reader as it arrives; of any other body the first
// kMaxRecordBytes are kept for the message, and a longer one ends the read
// with "error reading a body from connection: response body is larger than
// {kMaxRecordBytes} bytes". A failure whose read error is such a size limit
// (this one or the client's cap) is an OversizedReply, never retried.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client.hpp"
#include "platform/json/value.hpp"
#include "platform/runtime/task.hpp"
#include "vorn-core/src/error_chain.hpp"
#include "vorn-core/src/stream_errors.hpp"
#include "vorn-inference/src/reply_limits.hpp"

namespace vorn::inference {

inline constexpr char kObservedProviderErrorName[] = "ObservedProviderError";
// An error the server reported in an Ollama stream; its message is shown as is.
using ObservedProviderError = core::TextRecord<kObservedProviderErrorName>;

// Whether any link of `error` is an error a model server reported
// (ProviderError or ObservedProviderError), judged by type alone.
bool is_provider_error(const core::ErrorChain& error);


// POSTs `body` as compact JSON to `url` and waits for the response headers
// until `deadline`; any status is returned.
rt::Task<std::expected<http::Response, core::ErrorChain>> send_with_deadline(const http::Client& client,
                                                                           std::string url, const json::Value& body,
                                                                           const std::optional<std::string>& api_key,
                                                                           rt::Instant deadline,
                                                                           std::string_view label);

// Reads the whole body (each wait at most `timeout`, all of it within
// 5 × `timeout` of now), checks the status, and for a 2xx status has `reader`
// judge the body; on success the reply is in `reader`.
rt::Task<std::expected<void, core::ErrorChain>> read_body_with_deadlines(http::Response response,
                                                                        std::string_view label,
                                                                        std::chrono::milliseconds timeout,
                                                                        ReplyReader& reader);

// A duration as the runtime writes it: "120s", "1.5s", "300ms".
std::string duration_text(std::chrono::milliseconds length);

}  // namespace vorn::inference
