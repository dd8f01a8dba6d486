/*
 * Reads an HTTP status back out of error message text, and uses it together with overflow phrases
 * and typed links of an error chain to decide whether a failed chat attempt is worth sending
 * again. parse_status_prefix checks three digits and then the reason phrase table.
 * status_from_error_text tries its markers in a fixed order. classify_inference_error runs its
 * checks by priority, so an overflow text beats a typed failure, and a typed failure beats any
 * status found in the text.
 */
#include "vorn-inference/src/failure_class.hpp"

#include <string>

#include "vorn-core/src/stream_errors.hpp"
#include "vorn-inference/src/http_status.hpp"

namespace vorn::inference {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The status after each occurrence of `marker`, from the left.
std::optional<std::uint16_t> status_after_each(std::string_view text, std::string_view marker) {
  // Each search starts again from at + 1, so every occurrence of the marker is tried in turn. A
  // marker whose following text is not a status, such as "returned nothing", does not end the
  // search.
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    if (auto status = parse_status_prefix(text.substr(at + marker.size()))) return status;
  }
  return std::nullopt;
}

bool reports_context_overflow(std::string_view message) {
  return message.find("Context size has been exceeded") != std::string_view::npos ||
         message.find("prompt is too long:") != std::string_view::npos ||
         message.find("This model's maximum context length is") != std::string_view::npos;
}

// 408 and 429 are the only 4xx codes counted as transient; every code from 500 to 599 is
// retryable, whether or not it has a reason phrase.
bool retryable_status(std::uint16_t status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

}  // namespace

std::optional<std::uint16_t> parse_status_prefix(std::string_view text) {
  // A leading "0" is refused, so "042" is not read as status 42; "5" and "50x" fail the digit
  // test.
  if (text.size() < 3 || !is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[2]) || text[0] == '0') {
    return std::nullopt;
  }
  const auto status = static_cast<std::uint16_t>((text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'));
  // A bare code, or one followed by ":", is accepted without any phrase check, as in "returned
  // 404: not found".
  if (text.size() == 3 || text[3] == ':') return status;
  if (text[3] != ' ') return std::nullopt;
  const auto phrase = reason_phrase(status);
  // After a space the table's phrase must follow, so a code followed by other words is refused. A
  // code without a phrase accepts any text, which covers "599 <unknown status code>".
  if (!phrase || text.substr(4).starts_with(*phrase)) return status;
  return std::nullopt;
}

std::optional<std::uint16_t> status_from_error_text(std::string_view text) {
  if (auto status = status_after_each(text, "returned ")) return status;
  if (auto status = status_after_each(text, "inference endpoint ")) return status;
  constexpr std::string_view ollama = "Ollama ";
  if (text.starts_with(ollama)) return parse_status_prefix(text.substr(ollama.size()));
  return std::nullopt;
}

RetryClass classify_inference_error(const core::ErrorChain& error) {
  for (std::size_t level = 0; level < error.depth(); ++level) {
    // Every link is checked, not only the outermost, because a wrapping message may carry the
    // server's overflow text only in an inner cause.
    if (reports_context_overflow(error.link(level).display())) return RetryClass::context_overflow;
  }
  // The typed checks run before any text match, so an oversized reply stays fatal even if its
  // message mentions a retryable status.
  if (error.find<core::OversizedReply>() != nullptr) return RetryClass::fatal;
  if (core::find_identity_change(error)) return RetryClass::identity_recovery;
  const std::string outermost = error.display();
  // Only the outermost message is read from here on. kDeadlineElapsed contains "request failed"
  // and so is retryable. "vLLM list_models returned 503 Service Unavailable: ..." yields 503,
  // which is also retryable.
  if (outermost.find("request failed") != std::string::npos) return RetryClass::retryable;
  if (const auto status = status_from_error_text(outermost)) {
    return retryable_status(*status) ? RetryClass::retryable : RetryClass::fatal;
  }
  return RetryClass::fatal;
}

}  // namespace vorn::inference
