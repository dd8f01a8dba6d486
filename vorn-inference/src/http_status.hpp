#pragma once
// HTTP status codes as the exchanges write them into error messages: the code,
// a space and its reason phrase, or "<unknown status code>" for a code
// without one. Failure classification reads them back with the same table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::inference {

// The reason phrase of `status`, for the codes that have one.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

// "503 Service Unavailable", "599 <unknown status code>".
std::string status_text(std::uint16_t status);

}  // namespace vorn::inference
