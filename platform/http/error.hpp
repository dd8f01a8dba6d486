#pragma once
// Failures of the HTTP client, each with a one-line description:
//   "builder error for url ({url}): {reason}"        the request could not be made
//   "error sending request for url ({url}): {why}"   no response headers arrived
//   "error reading a body from connection: {why}"    the body broke off
//   "error reading a body from connection: response body is larger than {limit} bytes"
//                                                    the body outgrew what the reader takes
//   "error decoding response body: {why}"            the body is not what was expected
//   "could not build the HTTP client: {why}"         the client itself could not be set up
// A timeout of the client reads "operation timed out" as its {why}; memory
// running out while a transfer is worked on reads "memory exhausted", the
// words every member of the module gives that failure.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::http {

class Error {
 public:
  enum class Kind { client, builder, send, body, body_limit, decode };

  static Error client(std::string_view why);
  static Error builder(std::string_view url, std::string_view reason);
  static Error send(std::string_view url, std::string_view why);
  static Error body(std::string_view why);
  static Error body_limit(std::uint64_t limit);
  static Error decode(std::string_view why);

  Kind kind() const noexcept { return kind_; }
  const std::string& display() const noexcept { return text_; }

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

inline constexpr std::string_view kTimedOut = "operation timed out";
inline constexpr std::string_view kMemoryExhausted = "memory exhausted";

}  // namespace vorn::http
