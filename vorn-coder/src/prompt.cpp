/*
 * Builds the coding prompt from a workspace. scan_workspace_for_files walks the tree with a
 * SourceCollector, which filters names and extensions and turns each path into a '/'-joined
 * relative path, then sorts the paths component-wise and keeps those the task names, or all of
 * them when none is named. build_prompt reads the chosen files in that order, each read bounded by
 * the bytes still free under kDefaultContextCapChars, appends one FILE: / END-FILE block per file
 * and stops with a warning at the first file that will not fit.
 */
#include "vorn-coder/src/prompt.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/diag/diag.hpp"
#include "platform/fs/path.hpp"
#include "platform/fs/read.hpp"
#include "platform/fs/walk.hpp"
#include "platform/text/os_error.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace vorn::coder {

// Asks for the same FILE: / END-FILE layout that normalize_emission collects into WholeFiles.
const std::string_view kWholeFileSystemPrompt =
    "You are a coding assistant editing files. For each file you change, emit ONLY the complete updated file "
    "contents. Do not include diffs, code fences, prose, or explanations. Start each file with a single line:  "
    "FILE: <relative path>\nThen the verbatim updated file contents, followed by a line containing only END-FILE. "
    "Output the COMPLETE file body only; do NOT repeat the FILE: line inside the body, and do NOT emit a unified "
    "diff. If you do not change a file, do not emit it. Do not invent files that don't exist.";

namespace {

// Compared byte-exact with the text after the last dot, so case matters: "A.CPP" is not a source
// file.
constexpr std::string_view kSourceExtensions[] = {"c",  "h",  "rs",  "py",  "js",   "ts",
                                                  "go", "md", "cpp", "hpp", "toml", "java"};

// "FILE: " + path + "\n" + contents + "\nEND-FILE\n\n" around the contents.
constexpr std::size_t kBlockFraming = 18;

// The text after the last '.', unless that dot is the name's first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  // Examples: "x.tar.gz" gives "gz", ".bashrc" gives none, and "name." gives an empty extension,
  // which matches no entry in the list.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Drops the extension and its dot: "main.rs" gives "main", "a.b.c" gives "a.b"; a name without an
// extension is its own stem.
std::string_view stem_of(std::string_view name) {
  const auto extension = extension_of(name);
  return extension ? name.substr(0, name.size() - extension->size() - 1) : name;
}

bool is_source_file_name(std::string_view name) {
  const auto extension = extension_of(name);
  return extension && std::find(std::begin(kSourceExtensions), std::end(kSourceExtensions), *extension) !=
                          std::end(kSourceExtensions);
}

// Judges the bare name alone, with no regard to its kind or depth.
bool is_skipped_name(std::string_view name) {
  return name.starts_with('.') || name == "node_modules" || name == "target";
}

// Fails when the path does not lie under root; otherwise each component is decoded lossily on its
// own and the parts are joined with '/' separators.
std::expected<std::string, CoderError> relative_to(std::string_view root, std::string_view path) {
  const auto names = fs::strip_path_prefix(path, root);
  if (!names) {
    return std::unexpected(
        CoderError::workspace(fmt::format("strip_prefix {}: prefix not found", text::decode_lossy(path))));
  }
  std::string relative;
  for (const std::string_view name : *names) {
    if (!relative.empty()) relative.push_back('/');
    relative += text::decode_lossy(name);
  }
  return relative;
}

// Records the first relative-path failure and stops the walk; walk_source_files reads failure()
// only after the walk itself has succeeded.
class SourceCollector final : public fs::WalkVisitor {
 public:
  SourceCollector(std::string_view root, std::vector<std::string>& out) : root_(root), out_(out) {}

  bool skip_name(std::string_view name) override { return is_skipped_name(name); }

  fs::Flow on_file(const fs::WalkEntry& entry) override {
    if (entry.kind != fs::FileKind::regular || !is_source_file_name(entry.name)) return fs::Flow::proceed;
    auto relative = relative_to(root_, entry.path);
    if (!relative) {
      failure_ = std::move(relative.error());
      return fs::Flow::stop;
    }
    out_.push_back(std::move(*relative));
    return fs::Flow::proceed;
  }

  std::optional<CoderError>& failure() { return failure_; }

 private:
  std::string_view root_;
  std::vector<std::string>& out_;
  std::optional<CoderError> failure_;
};

// Plain substring tests against the raw task: for "src/parser.rs" the task matches if it contains
// "src/parser.rs", "parser.rs" or "parser". A one-letter stem such as "a" of "a.rs" matches any
// task holding that letter.
bool task_names(std::string_view task, std::string_view relative_path) {
  const auto slash = relative_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  return task.find(relative_path) != std::string_view::npos || task.find(name) != std::string_view::npos ||
         task.find(stem_of(name)) != std::string_view::npos;
}

std::string read_failure_text(const fs::ReadError& error) {
  if (error.kind == fs::ReadError::Kind::not_regular) return "not a regular file";
  return text::os_error_text(error.code);
}

void warn_cap_reached(std::size_t included, std::size_t total) {
  diag::emit("vorn_coder::prompt", diag::Level::warn, "vorn-coder context cap reached; dropping remaining files",
             {{"included", std::to_string(included)},
              {"total", std::to_string(total)},
              {"cap", std::to_string(kDefaultContextCapChars)}});
}

}  // namespace

// The paths compared here are relative paths made by `relative_to`, which
// holds no "." or empty components.
bool component_less(std::string_view left, std::string_view right) { return fs::path_less(left, right); }

std::expected<void, CoderError> walk_source_files(std::string_view root, std::string_view directory,
                                                   std::vector<std::string>& out) {
  // The system reads a path only up to a NUL byte, so a directory named with
  // one would be listed as another directory.
  if (directory.find('\0') != std::string_view::npos) {
    return std::unexpected(CoderError::workspace(
        fmt::format("read_dir {}: {}", text::decode_lossy(directory), text::os_error_text(EINVAL))));
  }
  SourceCollector collector(root, out);
  // Left unsorted here because scan_workspace_for_files sorts afterwards; links are followed, so
  // linked directories are searched too.
  auto walked = fs::walk(std::string(directory), fs::WalkOptions{.sort_by_name = false, .follow_links = true},
                         collector);
  // A failure while listing entries becomes an io error carrying only the error number; any other
  // walk failure becomes a workspace error naming the path.
  if (!walked && walked.error().while_reading_entries) {
    return std::unexpected(CoderError::io(walked.error().error.code));
  }
  if (!walked) {
    return std::unexpected(CoderError::workspace(fmt::format("read_dir {}: {}", text::decode_lossy(walked.error().path),
                                                             text::os_error_text(walked.error().error.code))));
  }
  if (collector.failure()) return std::unexpected(std::move(*collector.failure()));
  return {};
}

std::expected<std::vector<std::string>, CoderError> scan_workspace_for_files(std::string_view workspace,
                                                                             std::string_view task) {
  std::vector<std::string> candidates;
  if (auto walked = walk_source_files(workspace, workspace, candidates); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& a, const std::string& b) { return component_less(a, b); });
  std::vector<std::string> selected;
  for (const std::string& candidate : candidates) {
    if (task_names(task, candidate)) selected.push_back(candidate);
  }
  // When the task names none of the files, every source file is offered; an empty workspace gives
  // an empty list.
  return selected.empty() ? candidates : selected;
}

std::expected<CoderPrompt, CoderError> build_prompt(std::string_view workspace, std::string_view task) {
  auto scanned = scan_workspace_for_files(workspace, task);
  if (!scanned) return std::unexpected(std::move(scanned.error()));

  CoderPrompt prompt;
  std::string blocks;
  std::size_t total = 0;
  std::string contents;
  for (const std::string& relative : *scanned) {
    const std::string joined = fs::join_path(workspace, relative);
    // Only as many bytes as could still fit are read: a larger file is left
    // out by the cap anyway, and an unbounded read would pull any file size
    // into memory.
    const std::size_t framing = kBlockFraming + relative.size();
    // Computed without going below zero. With total 31000 and path "src/a.rs" (8 bytes), framing
    // is 26 and room is 32000 - 31000 - 26 = 974, so a larger file reads as too_large; once
    // framing alone exceeds what is left, room is 0.
    const std::size_t room = total + framing <= kDefaultContextCapChars ? kDefaultContextCapChars - total - framing : 0;
    auto read = fs::read_regular_file_at(AT_FDCWD, joined.c_str(), fs::ReadOptions{.cap = room}, contents);
    if (!read) {
      // Running out of room ends the loop rather than failing, and later files are not tried even
      // if they are smaller.
      if (read.error().kind == fs::ReadError::Kind::too_large) {
        warn_cap_reached(prompt.included_files.size(), scanned->size());
        break;
      }
      return std::unexpected(CoderError::workspace(
          fmt::format("read {}: {}", text::decode_lossy(joined), read_failure_text(read.error()))));
    }
    // Invalid UTF-8 fails the whole build instead of skipping the file.
    if (!text::is_valid_utf8(contents)) {
      return std::unexpected(CoderError::workspace(
          fmt::format("read {}: stream did not contain valid UTF-8", text::decode_lossy(joined))));
    }
    // Checked again with the real size; a total landing exactly on the cap still fits.
    if (total + framing + contents.size() > kDefaultContextCapChars) {
      warn_cap_reached(prompt.included_files.size(), scanned->size());
      break;
    }
    // The fixed parts add up to kBlockFraming: 6 bytes for "FILE: ", 1 line feed, and 11 for
    // "\nEND-FILE\n\n".
    fmt::format_to(std::back_inserter(blocks), "FILE: {}\n{}\nEND-FILE\n\n", relative, contents);
    total += framing + contents.size();
    prompt.included_files.push_back(relative);
  }

  prompt.system = std::string(kWholeFileSystemPrompt);
  // The task is trimmed; blocks is empty when no file fit or none was found, leaving only the
  // heading.
  prompt.user = fmt::format("Task:\n{}\n\nFiles in the workspace (verbatim contents):\n{}", text::trim(task), blocks);
  return prompt;
}

}  // namespace vorn::coder
