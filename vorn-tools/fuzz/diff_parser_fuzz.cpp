// Fuzz target for the unified-diff parser and hunk applier (they read model
// output), in libFuzzer's form (LLVMFuzzerTestOneInput);
// platform/fuzz/standalone_driver.cpp runs it without libFuzzer.
//
// Every input is parsed as a diff. A parsed diff is checked: each file patch
// names a target, and every hunk line is a view into the input. Each hunk is
// then applied to the very lines it expects (its context and removed lines),
// which must succeed and give its context and added lines (a file left
// without lines keeps one line feed, as the applier's rule says); and all
// hunks of a patch are applied to the input itself, which may fail but must
// not break.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-tools/src/patch.hpp"

namespace {

using namespace vorn::tools;

[[noreturn]] void fail(std::string_view what, std::string_view input, std::string_view detail = {}) {
  std::fprintf(stderr, "diff fuzz: %.*s\ninput (%zu bytes): %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               input.size(), static_cast<int>(input.size()), input.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

bool within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

std::string joined_lines(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

// Applies `hunk` to exactly the lines it expects.
void check_hunk_applies_to_its_own_lines(std::string_view input, const Hunk& hunk) {
  std::vector<std::string_view> expected;
  for (const HunkLine& line : hunk.lines) {
    if (line.kind != LineKind::add) expected.push_back(line.text);
  }
  // Placement looks this far from the line the header names.
  if (expected.size() > kPlacementWindow) return;
  const std::string old_text = joined_lines(expected);
  // The file's own lines, as the applier reads them (a carriage return before
  // a line feed is not part of its line).
  const std::vector<std::string_view> old_lines = split_patch_lines(old_text);
  std::vector<std::string_view> result;
  std::size_t at = 0;
  for (const HunkLine& line : hunk.lines) {
    if (line.kind == LineKind::add) result.push_back(line.text);
    else if (line.kind == LineKind::context) result.push_back(old_lines.at(at++));
    else ++at;
  }
  auto applied = apply_hunks(old_text, {hunk});
  if (!applied) fail("a hunk does not apply to its own lines", input, applied.error().display());
  // Lines end with a line feed as the old ones did; a file left without
  // lines is a single line feed.
  const std::string wanted = result.empty() ? std::string("\n") : joined_lines(result);
  if (*applied != wanted) fail("a hunk applied to its own lines gives other lines", input, *applied);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto patches = parse_unified_diff(input);
  if (!patches) {
    if (patches.error().display().empty()) fail("a failure without text", input);
    return 0;
  }
  for (const FilePatch& patch : *patches) {
    if (patch.path.empty() || patch.hunks.empty()) fail("a file patch without a target or hunks", input);
    for (const Hunk& hunk : patch.hunks) {
      for (const HunkLine& line : hunk.lines) {
        if (!within(line.text, input)) fail("a hunk line outside the input", input);
      }
      check_hunk_applies_to_its_own_lines(input, hunk);
    }
    (void)apply_hunks(input, patch.hunks);
  }
  return 0;
}
