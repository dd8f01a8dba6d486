// Reading HTTP statuses out of error messages and sorting failed attempts
// into retry classes.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vorn-core/src/stream_errors.hpp"
#include "vorn-inference/src/failure_class.hpp"
#include "vorn-inference/src/http_status.hpp"

namespace vorn::inference {
namespace {

// status_text writes the number, one space, then the reason phrase. Statuses with no phrase of
// their own (here 209, 306, 420, 499, 509 and 599) get "<unknown status code>" in place of the
// phrase.
TEST(HttpStatus, TextsWithAndWithoutPhrase) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {209, "209 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {420, "420 <unknown status code>"},
      {499, "499 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

// This round trip covers every three-digit status, whether it has a known phrase or the
// placeholder. Each text from status_text, placed after "vLLM returned " and followed by ": body",
// must read back to the same number. The message is streamed so that a failure shows which status
// broke.
TEST(HttpStatus, EveryWrittenStatusIsReadBack) {
  for (std::uint16_t status = 100; status <= 999; ++status) {
    const std::string message = "vLLM returned " + status_text(status) + ": body";
    EXPECT_EQ(status_from_error_text(message), status) << message;
  }
}

// parse_status_prefix needs three ASCII digits forming a value from 100 to 999. After them it
// accepts the end of the text, a colon, or a space. After a space, a status that has a phrase
// needs that exact phrase in exact case, while a status without one accepts any text. Any other
// byte after the digits rejects the text, including a tab or a letter.
TEST(FailureClass, StatusAtTheStartOfAText) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"503", 503},
      {"503:", 503},
      {"503: slow", 503},
      {"503 Service Unavailable", 503},
      {"503 Service Unavailable: x", 503},
      {"503 Bad", std::nullopt},           // a phrase, but not 503's own
      {"503 service unavailable", std::nullopt},  // phrases match in exact case
      {"503x", std::nullopt},
      {"503\t", std::nullopt},
      {"599 <unknown status code>: ", 599},
      {"599 anything", 599},  // no phrase of its own: any text after the space
      {"100", 100},
      {"999", 999},
      {"099", std::nullopt},
      {"50", std::nullopt},
      {"5a3", std::nullopt},
      {"", std::nullopt},
      {"\xd9\xa5" "03", std::nullopt},  // only ASCII digits
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(parse_status_prefix(text), status) << text;
}

// status_from_error_text looks for a status after "returned " and after "inference endpoint ", and
// also at the start of a text that begins exactly "Ollama ". An occurrence that yields no status
// is skipped and the search goes on. So "returned 5" is passed over and the later "returned 500"
// gives 500. A leading space or a lowercase "ollama" gives nothing.
TEST(FailureClass, StatusInsideAnErrorText) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"Ollama returned 503 Service Unavailable: x", 503},
      {"vLLM returned 599 <unknown status code>: ", 599},
      {"Ollama returned 404 Not Found: nope", 404},
      {"OpenAI stream returned 503: {\"code\":\"503\"}", 503},
      {"x returned 503 Bad", std::nullopt},
      // The first occurrence that yields a status wins.
      {"a returned 404 Not Found: b returned 500 Internal Server Error", 404},
      {"a returned 5 then returned 500 Internal Server Error", 500},
      {"local inference endpoint 502 Bad Gateway", 502},
      {"returned nothing; inference endpoint 429", 429},
      // "returned " is searched before "inference endpoint ", whatever their order in the text.
      {"inference endpoint 404: x returned 500", 500},
      {"Ollama 500", 500},
      {"Ollama 500 Internal Server Error", 500},
      {" Ollama 500", std::nullopt},
      {"ollama 500", std::nullopt},
      {"status 500", std::nullopt},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(status_from_error_text(text), status) << text;
}

// classify_inference_error decides from the outermost message, a context-free one reading as
// retryable. A status of 408, 429, 503 or 599 there, or the text "request failed", makes the error
// retryable. Any other status, or none, is fatal. Once .context() wraps the error, that outer text
// is what is read, so a wrapped 503 or transport failure becomes fatal. Overflow phrases count at
// any depth and beat both retryable reasons and identity recovery, but only in their exact case.
// Identity recovery comes from the identity_changed type anywhere in the chain, never from
// matching message text. An OversizedReply is fatal whatever its message says.
TEST(FailureClass, Classification) {
  using core::ErrorChain;
  // The name only labels the failing case in gtest output. The expected class is compared with the
  // one classify_inference_error returns.
  struct Case {
    const char* name;
    ErrorChain error;
    RetryClass expected;
  };
  Case cases[] = {
      {"503", ErrorChain::message("Ollama returned 503 Service Unavailable: x"), RetryClass::retryable},
      {"599", ErrorChain::message("vLLM returned 599 <unknown status code>: "), RetryClass::retryable},
      {"408", ErrorChain::message("vLLM returned 408 Request Timeout: "), RetryClass::retryable},
      {"429", ErrorChain::message("vLLM returned 429 Too Many Requests: slow down"), RetryClass::retryable},
      {"404", ErrorChain::message("Ollama returned 404 Not Found: B"), RetryClass::fatal},
      {"400 in stream", ErrorChain::message("OpenAI stream returned 400: {}"), RetryClass::fatal},
      {"first status wins",
       ErrorChain::message("a returned 404 Not Found: b returned 500 Internal Server Error"), RetryClass::fatal},
      {"no status", ErrorChain::message("Ollama stream ended before done"), RetryClass::fatal},
      {"transport", ErrorChain::message("local inference request failed: deadline elapsed"), RetryClass::retryable},
      // Only the outermost message counts for "request failed" and the status.
      {"transport inside",
       ErrorChain::message("local inference request failed: deadline elapsed").context("complete"),
       RetryClass::fatal},
      {"status inside",
       ErrorChain::message("Ollama returned 503 Service Unavailable: x").context("complete"), RetryClass::fatal},
      // An overflow anywhere wins over every retryable reason.
      {"overflow under 500",
       ErrorChain::message("upstream said: prompt is too long: 9000 tokens")
           .context("vLLM returned 500 Internal Server Error: see cause"),
       RetryClass::context_overflow},
      {"overflow in transport",
       ErrorChain::message("Context size has been exceeded.").context("Ollama request failed"),
       RetryClass::context_overflow},
      {"overflow over identity",
       core::identity_changed("response ID", 2, 3, 4).context("This model's maximum context length is 4096"),
       RetryClass::context_overflow},
      {"overflow in other case", ErrorChain::message("PROMPT IS TOO LONG: x"), RetryClass::fatal},
      {"identity deep", core::identity_changed("response ID", 2, 3, 4).context("a").context("request failed"),
       RetryClass::identity_recovery},
      // A reply too large to read would only be fetched again, whatever it says.
      {"oversized transport",
       ErrorChain(std::make_unique<core::OversizedReply>("vLLM request failed reading response: too large")),
       RetryClass::fatal},
      {"oversized 503",
       ErrorChain(std::make_unique<core::OversizedReply>("vLLM returned 503 Service Unavailable: x")),
       RetryClass::fatal},
      {"identity by type only",
       ErrorChain::message("stream changed response ID at data frame 2 (3-byte value became 4-byte value)"),
       RetryClass::fatal},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_inference_error(c.error), c.expected) << c.name;
}

}  // namespace
}  // namespace vorn::inference
