#pragma once
// Configuration files of older releases keep today's `[initiative]` settings
// (`default` and `families`) under `[tenacity]`, with the levels "relaxed",
// "standard", "insistent" and "relentless" where today's are "patient",
// "measured", "decisive" and "eager". The translation moves them to
// `[initiative]` in the format-keeping document, so everything else in the
// file, comments included, stays as written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::core::load {

struct LabelTranslation {
  std::string text;
  // "tenacity.{label} '{old}' -> initiative.{label} '{new}'" per translated
  // level, then possibly "kept the existing [initiative] default".
  std::vector<std::string> changes;
};

// The translated text, or nothing when the text needs no migration: it does
// not parse, holds no `[tenacity]` table with `default` or `families`, or
// `initiative` is not a table.
std::optional<LabelTranslation> translate_old_labels(std::string_view text);

}  // namespace vorn::core::load
