#pragma once
// A response body read as text: decoded from the character set that the
// Content-Type header names, when that name is a label of the WHATWG Encoding
// Standard, else from UTF-8. A byte-order mark (UTF-8, UTF-16LE, UTF-16BE)
// at the start wins over the header and is removed. Bytes that do not decode
// become U+FFFD; nothing fails.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::http {

// The encoding's name for a label ("latin1" → "windows-1252"), or nothing
// when the text is no label. Labels match in any ASCII case, surrounding
// white space ignored.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The value of the "charset" parameter of a Content-Type value, unquoted.
std::optional<std::string_view> charset_parameter(std::string_view content_type);

// The body as UTF-8 text.
std::string decode_text_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace vorn::http
