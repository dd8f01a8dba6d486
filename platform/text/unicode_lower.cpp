#include "platform/text/unicode_lower.hpp"

#include <locale.h>
#include <wctype.h>

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::text {

std::string unicode_lower(std::string_view text) {
  // The mapping comes from the C library's C.UTF-8 tables, named here rather
  // than taken from the process's locale, which the host may have set to
  // anything. Without those tables only ASCII is lowered.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (!is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    if (c < 0x80) {
      out += ascii_lower(static_cast<char>(c));
    } else if (c == 0x130) {
      out += "i\xCC\x87";
    } else {
      const auto lowered = utf8 != nullptr ? towlower_l(static_cast<wint_t>(c), utf8) : static_cast<wint_t>(c);
      append_utf8(out, static_cast<char32_t>(lowered));
    }
  }
  return out;
}

}  // namespace vorn::text
