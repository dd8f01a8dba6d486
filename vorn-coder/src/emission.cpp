/*
 * Classifies a raw model reply. normalize_emission trims it, strips a surrounding ``` fence,
 * splits the body at line feeds (dropping a carriage return before each) and feeds every line to
 * BlockScanner, which gathers FILE: / END-FILE blocks into a FileMap. Any collected block makes
 * the result WholeFiles; otherwise looks_like_unified_diff chooses between UnifiedDiff and Prose,
 * both holding the unfenced body.
 */
#include "vorn-coder/src/emission.hpp"

#include "platform/text/white_space.hpp"

namespace vorn::coder {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kHeader = "FILE: ";
constexpr std::string_view kEndMarker = "END-FILE";

bool is_blank(std::string_view line) { return text::trim(line).empty(); }

std::string_view strip_trailing_line_feeds(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// Expects already trimmed text. The whole opening line goes, language tag included; with no line
// feed nothing after the ``` is removed, so "```python" yields "python" and a bare "```" yields an
// empty body.
std::string_view remove_fence(std::string_view trimmed) {
  if (!trimmed.starts_with(kFence)) return trimmed;
  std::string_view rest = trimmed.substr(kFence.size());
  if (const auto line_feed = rest.find('\n'); line_feed != std::string_view::npos) rest.remove_prefix(line_feed + 1);
  if (rest.ends_with(kFence)) rest.remove_suffix(kFence.size());
  return strip_trailing_line_feeds(rest);
}

// Collects the FILE: / END-FILE blocks of a body.
class BlockScanner {
 public:
  // A header must start in column one with "FILE: ", space included, and its trimmed rest,
  // possibly empty, becomes the path; lines outside a block are ignored.
  void line(std::string_view line) {
    if (line.starts_with(kHeader)) {
      // A previous block with only blank lines so far is discarded rather than stored; a block
      // like that ended by END-FILE or the end of text is kept.
      if (open_ && !all_blank_) close();
      open_ = true;
      all_blank_ = true;
      path_.assign(text::trim(line.substr(kHeader.size())));
      buffer_.clear();
      return;
    }
    // Trimmed first, so "  END-FILE  " closes a block; an END-FILE with no open block is ignored.
    if (text::trim(line) == kEndMarker) {
      if (open_) close();
      return;
    }
    if (!open_) return;
    buffer_.append(line).push_back('\n');
    if (!is_blank(line)) all_blank_ = false;
  }

  // The end of text closes an open block even when it is empty, so "FILE: last.rs" as the last
  // line stores an empty file; files_ is moved out, so the scanner is spent afterwards.
  FileMap finish() {
    if (open_) close();
    return std::move(files_);
  }

 private:
  // insert_or_assign lets a later block replace an earlier one for the same path; only trailing
  // line feeds are cut, so "l1\nl2\n\n" becomes "l1\nl2".
  void close() {
    files_.insert_or_assign(path_, std::string(strip_trailing_line_feeds(buffer_)));
    open_ = false;
  }

  bool open_ = false;
  bool all_blank_ = true;
  std::string path_;
  std::string buffer_;
  FileMap files_;
};

}  // namespace

std::string_view Emission::kind() const noexcept {
  if (is_whole_files()) return "whole_files";
  if (is_unified_diff()) return "unified_diff";
  return "prose";
}

const FileMap* Emission::as_whole_files() const noexcept {
  const auto* files = std::get_if<WholeFiles>(&value_);
  return files ? &files->files : nullptr;
}

const std::string* Emission::as_unified_diff() const noexcept {
  const auto* diff = std::get_if<UnifiedDiff>(&value_);
  return diff ? &diff->text : nullptr;
}

const std::string* Emission::as_prose() const noexcept {
  const auto* prose = std::get_if<Prose>(&value_);
  return prose ? &prose->text : nullptr;
}

Emission normalize_emission(std::string_view raw) {
  const std::string_view body = remove_fence(text::trim(raw));

  BlockScanner scanner;
  std::size_t start = 0;
  while (start < body.size()) {
    const std::size_t line_feed = body.find('\n', start);
    if (line_feed == std::string_view::npos) {
      scanner.line(body.substr(start));  // a final line keeps a trailing carriage return
      break;
    }
    std::string_view line = body.substr(start, line_feed - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    scanner.line(line);
    start = line_feed + 1;
  }

  FileMap files = scanner.finish();
  if (!files.empty()) return Emission(Emission::WholeFiles{std::move(files)});
  if (looks_like_unified_diff(body)) return Emission(Emission::UnifiedDiff{std::string(body)});
  return Emission(Emission::Prose{std::string(body)});
}

Emission whole_files_emission(FileMap files) { return Emission(Emission::WholeFiles{std::move(files)}); }

// The "+++ " header must follow a line feed, so text starting with it fails that check, while "@@
// -" may sit anywhere; "--- a/x\n+++ b/x" has no hunk marker and is not a diff.
bool looks_like_unified_diff(std::string_view text) {
  const bool minus_header = text.starts_with("--- ") || text.find("\n--- ") != std::string_view::npos;
  const bool plus_header = text.find("\n+++ ") != std::string_view::npos;
  const bool hunk_header = text.find("\n@@ ") != std::string_view::npos || text.find("@@ -") != std::string_view::npos;
  return minus_header && plus_header && hunk_header;
}

}  // namespace vorn::coder
