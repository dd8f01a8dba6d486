/*
 * Measures terminal columns. character_width classifies a code point by control ranges and by
 * binary search of the range tables. display_width walks the code points, adding widths and
 * remembering the last character that took columns. Presentation selectors, skin tones, joined
 * pictographs and alef after lam then fold into the glyph before them instead of adding their own.
 */
#include "platform/text/display_width.hpp"

#include <algorithm>
#include <iterator>

#include "platform/text/utf8.hpp"

namespace vorn::text {
namespace {

struct CodePointRange {
  char32_t low;
  char32_t high;
};

#include "platform/text/width_tables.inc"

template <std::size_t N>
bool in(const CodePointRange (&table)[N], char32_t c) {
  // upper_bound finds the first range whose low exceeds c, so only the range before it can hold c;
  // the tables must be sorted by low and must not overlap.
  const auto* after = std::upper_bound(std::begin(table), std::end(table), c,
                                       [](char32_t value, const CodePointRange& range) { return value < range.low; });
  return after != std::begin(table) && c <= std::prev(after)->high;
}

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kTextPresentation = 0xFE0E;
constexpr char32_t kEmojiPresentation = 0xFE0F;

bool is_skin_tone(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_alef_after_lam(char32_t c) { return c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0627; }

}  // namespace

unsigned character_width(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 0;
  if (c < 0xA0) return 1;
  if (in(kZeroWidth, c)) return 0;
  if (in(kWide, c)) return 2;
  return 1;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  // The last character that took up columns, what it added, and whether it
  // was drawn as part of a sequence that began before it.
  char32_t last = 0;
  unsigned last_width = 0;
  bool last_joined = false;
  bool joiner_after_pictograph = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    if (c == '\r' && pos < text.size() && text[pos] == '\n') continue;  // the pair counts as its line feed
    // Unlike character_width, every code point up to U+00A0 counts 1 here, tabs and other controls
    // included.
    if (c <= 0xA0) {
      width += 1;
      last = c;
      last_width = 1;
      last_joined = false;
      joiner_after_pictograph = false;
      continue;
    }
    if (c == kZeroWidthJoiner) {
      // The joiner adds no width; it only marks whether the next pictograph joins the one before.
      joiner_after_pictograph = last != 0 && in(kExtendedPictographic, last);
      continue;
    }
    if (c == kEmojiPresentation || c == kTextPresentation) {
      if (last != 0 && !last_joined && in(kEmojiVariationBase, last)) {
        const unsigned wanted = c == kEmojiPresentation ? 2 : 1;
        // U+2764 first counted 1; followed by U+FE0F, the width becomes width - 1 + 2, so the pair
        // counts 2.
        width = width - last_width + wanted;
        last_width = wanted;
      }
      continue;
    }
    if (is_skin_tone(c) && last != 0 && in(kEmojiModifierBase, last)) continue;
    if (joiner_after_pictograph && in(kExtendedPictographic, c)) {
      last = c;
      last_joined = true;
      joiner_after_pictograph = false;
      continue;
    }
    if (last == 0x0644 && is_alef_after_lam(c)) {
      last = c;
      last_joined = true;
      continue;
    }
    const unsigned w = character_width(c);
    // Zero-width characters leave `last` unchanged, so a later selector or modifier still applies
    // to the visible character before them.
    if (w == 0) continue;
    width += w;
    last = c;
    last_width = w;
    last_joined = false;
    joiner_after_pictograph = false;
  }
  return width;
}

}  // namespace vorn::text
