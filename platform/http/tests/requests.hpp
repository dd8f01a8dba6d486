#pragma once
// Requests for the client's tests: a client (its build failure thrown), one GET
// read to the end as its status and body or its failure's text, and a
// handler that answers "hello".

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/testing/block_on.hpp"

namespace vorn::http::testing::requests {

inline constexpr std::string_view kHello = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Mixed-Case: yes\r\nContent-Length: 5\r\n\r\nhello";

inline Client make_client(ClientOptions options = {}) {
  auto client = Client::build(options);
  if (!client) throw std::runtime_error(client.error().display());
  return *client;
}

// What one GET gave: the status and body, or the failure's text, or "timed out".
struct Outcome {
  std::uint16_t status = 0;
  std::string body;
  std::string failure;
};

inline rt::Task<Outcome> get_task(Client client, std::string url, std::vector<Header> headers = {},
                           std::optional<rt::Instant> deadline = std::nullopt) {
  Request request{Method::get, std::move(url), std::move(headers), {}};
  auto sent = co_await client.send(std::move(request), deadline);
  if (sent.timed_out()) co_return Outcome{0, {}, "timed out"};
  if (!*sent) co_return Outcome{0, {}, sent->error().display()};
  Response response = std::move(**sent);
  auto body = co_await read_to_end(response, deadline);
  if (body.timed_out()) co_return Outcome{response.status(), {}, "timed out"};
  if (!*body) co_return Outcome{response.status(), {}, body->error().display()};
  co_return Outcome{response.status(), std::move(**body), {}};
}

inline Outcome get(const Client& client, std::string url, std::vector<Header> headers = {},
            std::optional<rt::Instant> deadline = std::nullopt) {
  return rt::block_on(get_task(client, std::move(url), std::move(headers), deadline));
}

inline void say_hello(int fd, const std::string&) { LoopbackServer::send_all(fd, kHello); }

}  // namespace vorn::http::testing::requests
