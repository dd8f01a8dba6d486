#pragma once
// What a coding model emitted, classified as whole files in FILE: / END-FILE
// blocks, a unified diff, or prose; and the test by which a text counts as a
// unified diff.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn::coder {

// Path to contents, ordered by the paths' UTF-8 bytes (std::string compares
// its chars as unsigned).
using FileMap = std::map<std::string, std::string>;

class Emission {
 public:
  struct WholeFiles {
    FileMap files;
  };
  struct UnifiedDiff {
    std::string text;
  };
  struct Prose {
    std::string text;
  };

  explicit Emission(WholeFiles value) : value_(std::move(value)) {}
  explicit Emission(UnifiedDiff value) : value_(std::move(value)) {}
  explicit Emission(Prose value) : value_(std::move(value)) {}

  // "whole_files", "unified_diff" or "prose".
  std::string_view kind() const noexcept;
  bool is_whole_files() const noexcept { return std::holds_alternative<WholeFiles>(value_); }
  bool is_unified_diff() const noexcept { return std::holds_alternative<UnifiedDiff>(value_); }
  bool is_prose() const noexcept { return std::holds_alternative<Prose>(value_); }

  // The payload of one variant, or null for the other two.
  const FileMap* as_whole_files() const noexcept;
  const std::string* as_unified_diff() const noexcept;
  const std::string* as_prose() const noexcept;

 private:
  std::variant<WholeFiles, UnifiedDiff, Prose> value_;
};

// Classifies a raw model reply (valid UTF-8). Never fails:
// - the text is trimmed of Unicode White_Space and a surrounding ``` fence
//   (its first line, a closing ```, trailing line feeds) is removed;
// - "FILE: <path>" lines in column one open blocks, a line that trims to
//   "END-FILE" closes one, the end of the text closes the last; a block whose
//   lines are all blank is dropped when the next header follows; a later
//   block for the same path wins; contents lose their trailing line feeds and
//   have bare line feeds;
// - with at least one block the result is WholeFiles (text outside blocks is
//   dropped); otherwise UnifiedDiff when the unfenced text looks like one,
//   else Prose, each holding the unfenced text with its carriage returns.
Emission normalize_emission(std::string_view raw);

// A WholeFiles emission holding exactly these pairs.
Emission whole_files_emission(FileMap files);

// True when the text begins with "--- " or contains "\n--- ", contains
// "\n+++ ", and contains "\n@@ " or "@@ -".
bool looks_like_unified_diff(std::string_view text);

}  // namespace vorn::coder
