#pragma once
// Base64 with the standard alphabet ("+" and "/") and "=" padding.

#include <string>
#include <string_view>

namespace vorn::data {

std::string base64_encode(std::string_view bytes);

}  // namespace vorn::data
