#include "platform/text/quote.hpp"

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace vorn::text {
namespace {

void append_hex_escape(std::string& out, char32_t cp) { fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp)); }

constexpr bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string escape_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_code_point(text, pos);
    switch (cp) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      default:
        // Everything from 0x7F up, non-ASCII letters included, goes to the hex form.
        if (cp >= 0x20 && cp <= 0x7E) out.push_back(static_cast<char>(cp));
        else append_hex_escape(out, cp);
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text, NulEscape nul) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    switch (cp) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0':
        if (nul == NulEscape::backslash_zero) out += "\\0";
        else append_hex_escape(out, cp);
        break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (is_control(cp)) append_hex_escape(out, cp);
        else out.append(text.substr(start, pos - start));
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_option(const std::optional<std::string>& text) {
  if (!text) return "None";
  // Uses the default NulEscape, so a NUL shows as \0.
  return "Some(" + debug_quoted(*text) + ")";
}

}  // namespace vorn::text
