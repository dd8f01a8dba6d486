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

#include "platform/toml/edit/document.hpp"

namespace vorn::core::load {

struct LabelTranslation {
  std::string text;
  // The changes joined with ", ": "tenacity.{label} '{old}' ->
  // initiative.{label} '{new}'" per translated level, then possibly "kept
  // the existing [initiative] default". A list past 64 KiB (a text of very
  // many families) ends in ", and {n} more" instead of the rest.
  std::string changes;
};

// The translated text, or nothing when the text needs no migration: it does
// not parse, holds no `[tenacity]` table with `default` or `families`, or
// `initiative` is not a table. Nothing too when it cannot be migrated: the
// tables cannot be merged, or the migration would model thousands of
// entries and many times the text (a shape that must be modeled, such as
// old families merged into existing ones, of a size no configuration has).
std::optional<LabelTranslation> translate_old_labels(std::string_view text);

// What the translation of a text the caller owns gives.
struct InPlaceTranslation {
  std::optional<LabelTranslation> translation;
  // The text was read, which freed the blocks of its reads.
  bool parsed = false;
  // It holds old labels in a form too large to migrate (see above).
  bool too_large = false;
};

// The same for a text the caller owns, without holding it twice while it is
// read: `text` may be moved out and back meanwhile, and is left as it was.
InPlaceTranslation translate_old_labels_in_place(std::string& text);

// The same on a parsed document, which it edits: one parsed in full, or with
// the focus on `tenacity` and `initiative` (what the text form does, so that
// the rest of a large text costs no model).
std::optional<LabelTranslation> translate_old_labels(toml::edit::Document& document);

}  // namespace vorn::core::load
