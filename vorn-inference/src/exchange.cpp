/*
 * Carries out the HTTP side of one chat attempt. send_with_deadline posts the JSON body and turns
 * a timeout or client failure into a labelled error, returning the response whatever its status;
 * read_body_with_deadlines then pulls chunks under an idle window and a total limit, feeding 2xx
 * bodies to the ReplyReader and buffering others for the message.
 */
#include "vorn-inference/src/exchange.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/json/writer.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-inference/src/http_status.hpp"
#include "vorn-inference/src/local_backend.hpp"

namespace vorn::inference {

bool is_provider_error(const core::ErrorChain& error) {
  // Either test suffices: the core check for ProviderError links, or a direct search for an
  // ObservedProviderError link.
  return core::has_provider_error(error) || error.find<ObservedProviderError>() != nullptr;
}

std::string duration_text(std::chrono::milliseconds length) {
  const auto ms = length.count();
  // Whole seconds print with no fraction: 120000 gives "120s" and 0 gives "0s".
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  // Three digits, then trailing zeros dropped: 1500 gives "500", then "5", so "1.5s"; 1050 keeps
  // "05", so "1.05s".
  std::string fraction = fmt::format("{:03}", ms % 1000);
  while (fraction.back() == '0') fraction.pop_back();
  return fmt::format("{}.{}s", ms / 1000, fraction);
}

rt::Task<std::expected<http::Response, core::ErrorChain>> send_with_deadline(const http::Client& client,
                                                                           std::string url, const json::Value& body,
                                                                           const std::optional<std::string>& api_key,
                                                                           rt::Instant deadline,
                                                                           std::string_view label) {
  http::Request request{http::Method::post, std::move(url), {{"Content-Type", "application/json"}},
                        json::json_value_to_text(body)};
  if (api_key) request.headers.push_back({"Authorization", "Bearer " + *api_key});
  auto sent = co_await client.send(std::move(request), deadline);
  if (sent.timed_out()) co_return std::unexpected(core::ErrorChain::message(std::string(kDeadlineElapsed)));
  if (!*sent) {
    co_return std::unexpected(
        core::ErrorChain::message(fmt::format("{} request failed: {}", label, sent->error().display())));
  }
  co_return std::move(**sent);
}

namespace {

// A failure with `message`, typed as an oversized reply when the read broke
// off at a size limit.
core::ErrorChain read_failure(std::string message, bool oversized) {
  if (!oversized) return core::ErrorChain::message(std::move(message));
  return core::ErrorChain(std::make_unique<core::OversizedReply>(std::move(message)));
}

}  // namespace

rt::Task<std::expected<void, core::ErrorChain>> read_body_with_deadlines(http::Response response,
                                                                        std::string_view label,
                                                                        std::chrono::milliseconds timeout,
                                                                        ReplyReader& reader) {
  const std::uint16_t status = response.status();
  const bool success = status >= 200 && status <= 299;
  // Fixed once before the first chunk: with a 2 s timeout the whole body must arrive within 10 s,
  // however steadily chunks come.
  const rt::Instant limit = rt::now() + 5 * timeout;
  std::string error_body;  // the body of any other status, for the message
  std::optional<std::string> read_error;
  bool oversized = false;
  for (;;) {
    const rt::Instant now = rt::now();
    if (now >= limit) {
      read_error = fmt::format(
          "total read deadline elapsed (each chunk arrived within the {} idle window, but the stream never finished)",
          duration_text(timeout));
      break;
    }
    // Each wait ends at the idle window or the total limit, whichever is first, so the last wait
    // is shortened instead of overrunning the limit.
    auto got = co_await response.next(std::min<rt::Instant>(now + timeout, limit));
    if (got.timed_out()) {
      read_error = "deadline has elapsed";
      break;
    }
    if (!*got) {
      // Only the client's body_limit kind marks the failure oversized; any other client error
      // stays a plain message.
      oversized = got->error().kind() == http::Error::Kind::body_limit;
      read_error = got->error().display();
      break;
    }
    std::string& bytes = (*got)->bytes;
    if (success) {
      reader.feed(bytes);
    } else if (error_body.size() + bytes.size() > kMaxRecordBytes) {
      // Appends just the remaining room, so exactly the first kMaxRecordBytes of the error body
      // are kept and the rest of the chunk is dropped.
      error_body.append(bytes, 0, kMaxRecordBytes - error_body.size());
      oversized = true;
      read_error = http::Error::body_limit(kMaxRecordBytes).display();
      break;
    } else if (error_body.empty()) {
      error_body = std::move(bytes);
    } else {
      error_body += bytes;
    }
    if ((*got)->end) break;
  }

  if (!success) {
    std::string message = fmt::format("{} returned {}: {}", label, status_text(status), text::decode_lossy(error_body));
    if (read_error) message += fmt::format("; response body read failure: {}", *read_error);
    co_return std::unexpected(read_failure(std::move(message), oversized));
  }
  // The reader judges even a body that broke off, so an error the server reported before the break
  // can still surface.
  auto judged = reader.finish();
  if (!read_error) co_return judged;
  // A read error fails the exchange even when the reader accepted the partial body; only a
  // server-reported error is kept, as the cause under a message naming both.
  if (!judged && is_provider_error(judged.error())) {
    std::string message = fmt::format("{} response: {}; response body read failure: {}", label,
                                      judged.error().display(), *read_error);
    if (oversized) co_return std::unexpected(std::move(judged.error()).wrap(std::make_unique<core::OversizedReply>(std::move(message))));
    co_return std::unexpected(std::move(judged.error()).context(std::move(message)));
  }
  // Any other verdict is dropped in favour of the read error alone.
  co_return std::unexpected(
      read_failure(fmt::format("{} request failed reading response: {}", label, *read_error), oversized));
}

}  // namespace vorn::inference
