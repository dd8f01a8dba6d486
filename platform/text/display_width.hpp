#pragma once
// Display width in terminal columns (a non-East-Asian context, Unicode 15.1
// character data). Two measures, deliberately different:
//   - the width of one character: control characters count 0, combining
//     marks and other zero-width characters 0, wide characters 2, the rest 1;
//   - the width of a whole text: every character up to U+00A0 counts 1
//     (controls included), "\r\n" counts 1, and emoji sequences count as one
//     glyph (an emoji with U+FE0F: 2, with U+FE0E: 1, with a skin tone: 2,
//     emoji joined by U+200D: 2, a flag of two regional indicators: 2), as
//     does Arabic lam followed by alef.

#include <cstddef>
#include <string_view>

namespace vorn::text {

// The width of one code point; 0 for U+0000..U+001F and U+007F..U+009F.
unsigned character_width(char32_t c);

// The width of a whole text (valid UTF-8).
std::size_t display_width(std::string_view text);

}  // namespace vorn::text
