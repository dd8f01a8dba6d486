#pragma once
// The tolerant unified-diff applier: every file patch is parsed, placed and
// applied in memory, and the files are written only when all of them applied.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-tools/src/tool_error.hpp"

namespace vorn::tools {

// How far from the line a hunk header names its context may be found.
inline constexpr std::uint64_t kPlacementWindow = 64;

enum class LineKind { context, add, remove };

struct HunkLine {
  LineKind kind;
  std::string_view text;  // without the one-character prefix; a view into the diff
};

struct Hunk {
  std::uint64_t old_start = 0;  // as written in the header (1-based; 0 accepted)
  std::vector<HunkLine> lines;
};

struct FilePatch {
  std::string path;  // relative to the root, never empty
  std::vector<Hunk> hunks;
};

// The lines of a text: cut at each LF, a CR right before the LF removed with
// it; a final LF starts no empty last line.
std::vector<std::string_view> split_patch_lines(std::string_view text);

// "start,count" or "start" (count 1); each an optional "+" and decimal digits.
ToolResult<std::pair<std::uint64_t, std::uint64_t>> parse_hunk_range(std::string_view text);

// The file patches of a diff; lines before the first file header are skipped.
// The hunk lines are views into `diff`, which must outlive them.
ToolResult<std::vector<FilePatch>> parse_unified_diff(std::string_view diff);

// Applies the hunks of `patch` to `old_contents` (absent files are empty).
ToolResult<std::string> apply_hunks(std::string_view old_contents, const std::vector<Hunk>& hunks);

// Applies `diff` to the files under `root`: all of them in memory first, then
// written one by one. A second file patch for a path applies to the result of
// the first.
ToolResult<void> apply_unified_diff(const std::string& root, std::string_view diff);

class PatchApplier {
 public:
  virtual ~PatchApplier() = default;
  virtual ToolResult<void> apply(const std::string& root, std::string_view diff) const = 0;
  virtual std::string_view name() const = 0;
};

class FuzzyApplier final : public PatchApplier {
 public:
  ToolResult<void> apply(const std::string& root, std::string_view diff) const override {
    return apply_unified_diff(root, diff);
  }
  std::string_view name() const override { return "fuzzy"; }
};

// The applier named by VORN_PATCH_APPLIER, read at every call. Only "fuzzy"
// exists; any other value falls back to it with a warning event.
const PatchApplier& select_patch_applier();

}  // namespace vorn::tools
