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
  return core::has_provider_error(error) || error.find<ObservedProviderError>() != nullptr;
}

std::string duration_text(std::chrono::milliseconds length) {
  const auto ms = length.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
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

rt::Task<std::expected<json::Value, core::ErrorChain>> read_body_with_deadlines(http::Response response,
                                                                              std::string_view label,
                                                                              std::chrono::milliseconds timeout,
                                                                              BodyParser parse) {
  const std::uint16_t status = response.status();
  const rt::Instant limit = rt::Clock::now() + 5 * timeout;
  std::string buffer;
  std::optional<std::string> read_error;
  for (;;) {
    const rt::Instant now = rt::Clock::now();
    if (now >= limit) {
      read_error = fmt::format(
          "total read deadline elapsed (each chunk arrived within the {} idle window, but the stream never finished)",
          duration_text(timeout));
      break;
    }
    auto got = co_await response.next(std::min<rt::Instant>(now + timeout, limit));
    if (got.timed_out()) {
      read_error = "deadline has elapsed";
      break;
    }
    if (!*got) {
      read_error = got->error().display();
      break;
    }
    if (buffer.empty()) buffer = std::move((*got)->bytes);
    else buffer += (*got)->bytes;
    if ((*got)->end) break;
  }

  if (status < 200 || status > 299) {
    std::string message = fmt::format("{} returned {}: {}", label, status_text(status), text::decode_lossy(buffer));
    if (read_error) message += fmt::format("; response body read failure: {}", *read_error);
    co_return std::unexpected(core::ErrorChain::message(std::move(message)));
  }
  auto parsed = parse(buffer);
  if (!read_error) co_return parsed;
  if (!parsed && is_provider_error(parsed.error())) {
    std::string message = fmt::format("{} response: {}; response body read failure: {}", label,
                                      parsed.error().display(), *read_error);
    co_return std::unexpected(std::move(parsed.error()).context(std::move(message)));
  }
  co_return std::unexpected(
      core::ErrorChain::message(fmt::format("{} request failed reading response: {}", label, *read_error)));
}

}  // namespace vorn::inference
