/*
 * Checks whether the Python files in a workspace import only known modules.
 * evaluate_python_imports reads extra module names from the case's python_surface.json and adds
 * them to a fixed set of standard-library names. PythonFileCollector then gathers every
 * valid-UTF-8 ".py" file under the workspace, and extract_imports scans each file line by line
 * with two patterns. An entry resolves when its module, or any dotted prefix of it, is in the set.
 * The score is resolved entries over all entries, and relative imports are never counted.
 */
#include "vorn-eval/src/python_imports.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/fs/read.hpp"
#include "platform/fs/walk.hpp"
#include "platform/json/record.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-eval/src/evaluators.hpp"
#include "vorn-tools/src/pattern.hpp"

namespace vorn::eval {
namespace {

struct PythonSurface {
  std::vector<std::string> modules;
};

// "modules" may be absent, meaning no extra modules, and unknown JSON fields are skipped.
inline constexpr json::Field<PythonSurface> surface_fields[] = {
    json::field<&PythonSurface::modules>("modules", {.required = false}),
};
inline constexpr json::RecordSpec<PythonSurface> surface_record{
    .name = "PythonSurface", .fields = surface_fields, .unknown_fields = json::UnknownFields::skip};

// Called only to initialise function-local statics, so each pattern is built once per process.
const tools::LinePattern& compiled(const char* pattern) {
  // Leaked on purpose: shared by every thread for the life of the process.
  return *new tools::LinePattern(std::move(*tools::LinePattern::build(pattern)));
}

// The characters up to the first white space after any leading white space.
std::string_view first_word(std::string_view piece) {
  // For example, "  os as o" gives "os", and an empty or all-blank piece gives "".
  const std::string_view rest = text::trim_start(piece);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t next = pos;
    if (text::is_white_space(text::next_code_point(rest, next))) break;
    pos = next;
  }
  return rest.substr(0, pos);
}

template <class Each>
void for_each_piece(std::string_view list, Each&& each) {
  for (;;) {
    const std::size_t comma = list.find(',');
    each(list.substr(0, comma));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// Names are matched exactly, case included, at any depth of the tree.
constexpr std::string_view kSkippedDirectories[] = {"venv", ".venv", ".git", "target", "__pycache__", "node_modules"};

class PythonFileCollector : public fs::WalkVisitor {
 public:
  PythonFileCollector(const std::string& root, std::vector<PythonSourceFile>& files) : root_(root), files_(files) {}

  fs::Flow on_directory(const fs::WalkEntry& entry) override {
    const bool skipped = std::find(std::begin(kSkippedDirectories), std::end(kSkippedDirectories), entry.name) !=
                         std::end(kSkippedDirectories);
    return skipped ? fs::Flow::skip : fs::Flow::proceed;
  }

  fs::Flow on_file(const fs::WalkEntry& entry) override {
    const std::size_t dot = entry.name.rfind('.');
    // For example, "x.py" is read, while ".py" and "x.pyi" are not.
    if (dot == std::string_view::npos || dot == 0 || entry.name.substr(dot + 1) != "py") return fs::Flow::proceed;
    // Only regular files are read, so a FIFO named like a source never blocks the walk.
    auto content = fs::read_regular_file(std::string(entry.path));
    // Unreadable and non-UTF-8 files are passed over without notice, so they add neither files nor
    // imports.
    if (!content || !text::is_valid_utf8(*content)) return fs::Flow::proceed;
    std::string_view relative = entry.path;
    // The root and any leading slashes are stripped from the path. A path outside the root is kept
    // whole.
    if (relative.starts_with(root_)) {
      relative.remove_prefix(root_.size());
      while (relative.starts_with('/')) relative.remove_prefix(1);
    }
    files_.push_back(PythonSourceFile{text::decode_lossy(relative), std::move(*content)});
    return fs::Flow::proceed;
  }

  bool pass_over_unlistable(std::string_view, fs::OsError) override { return true; }

 private:
  const std::string& root_;
  std::vector<PythonSourceFile>& files_;
};

}  // namespace

// A short fixed list, not the whole standard library, so other modules have to be named in
// python_surface.json.
ModuleSet stdlib_module_names() {
  return {"__future__", "__main__", "abc",        "argparse", "asyncio",  "base64",   "collections",
          "contextlib", "copy",     "csv",        "dataclasses", "datetime", "decimal", "enum",
          "functools",  "glob",     "hashlib",    "io",       "itertools", "json",    "logging",
          "math",       "os",       "pathlib",    "random",   "re",       "shutil",   "subprocess",
          "sys",        "tempfile", "time",       "typing",   "unittest", "uuid",     "warnings"};
}

// Tries each dotted prefix from the shortest up. "os.path" succeeds at "os", and "foo.bar" is
// tried as "foo" and then as "foo.bar".
bool module_is_known(std::string_view name, const ModuleSet& known) {
  std::size_t end = 0;
  for (;;) {
    const std::size_t dot = name.find('.', end);
    const std::string_view prefix = name.substr(0, dot);
    if (known.find(std::string(prefix)) != known.end()) return true;
    if (dot == std::string_view::npos) return false;
    end = dot + 1;
  }
}

std::vector<ImportEntry> extract_imports(std::string_view source) {
  // The module group allows word characters, dots and hyphens, and the name list is the rest of
  // the line without trailing white space.
  static const tools::LinePattern& from_pattern = compiled(R"(^\s*from\s+([\w.-]+)\s+import\s+(.+?)\s*$)");
  static const tools::LinePattern& import_pattern = compiled(R"(^\s*import\s+(.+?)\s*$)");
  // The engine matches UTF-8 text: other bytes are read as U+FFFD.
  const std::string decoded = text::is_valid_utf8(source) ? std::string() : text::decode_lossy(source);
  std::string_view text = decoded.empty() ? source : decoded;
  std::vector<ImportEntry> entries;
  std::uint64_t number = 0;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Strips the '\r' of CRLF line endings.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Line numbers start at 1.
    ++number;
    if (const auto from = from_pattern.capture_groups(line)) {
      const std::string_view module = (*from)[0].value_or("");
      // Relative imports such as "from .x import y" produce no entry.
      if (!module.starts_with(".")) {
        const std::string_view list = text::trim((*from)[1].value_or(""));
        const std::string module_text(module);
        // An opening "from x import (" yields one entry with no name. Its continuation lines match
        // neither pattern.
        if (list == "(") {
          entries.push_back({module_text, std::nullopt, number});
        } else {
          const std::size_t before = entries.size();
          // For example, "from os import path as p, (sep)" gives the names "path" and "sep".
          for_each_piece(list, [&](std::string_view piece) {
            std::string_view word = first_word(piece);
            while (!word.empty() && (word.front() == '(' || word.front() == ')')) word.remove_prefix(1);
            while (!word.empty() && (word.back() == '(' || word.back() == ')')) word.remove_suffix(1);
            if (word.empty() || word == "*") return;
            entries.push_back({module_text, std::string(word), number});
          });
          // When every piece was skipped, as in "from os import *", the module still gets one
          // entry.
          if (entries.size() == before) entries.push_back({module_text, std::nullopt, number});
        }
      }
    } else if (const auto import = import_pattern.capture_groups(line)) {
      // For example, "import os.path as p, sys" gives the two entries "os.path" and "sys", each
      // counted separately.
      for_each_piece((*import)[0].value_or(""), [&](std::string_view piece) {
        const std::string_view word = first_word(piece);
        if (!word.empty()) entries.push_back({std::string(word), std::nullopt, number});
      });
    }
    // The last line is handled even without a final line feed.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

void walk_python_files(const std::string& root, const std::string& dir, std::vector<PythonSourceFile>& files) {
  PythonFileCollector collector(root, files);
  (void)fs::walk(dir, fs::WalkOptions{.sort_by_name = false, .follow_links = true}, collector);
}

EvalResult evaluate_python_imports(const EvalContext& context) {
  // The language check ignores ASCII case, so "Python" qualifies too.
  if (!text::equals_ignoring_ascii_case(context.test_case.language, "python")) {
    return EvalResult::skip(kPythonImports, "non-Python case — skipped");
  }
  const std::string surface_path = fs::join_path(context.test_case.case_dir, "python_surface.json");
  // A missing or non-UTF-8 surface file makes the check skip, whereas malformed JSON fails it
  // below.
  auto surface_text = fs::read_regular_file(surface_path, {.cap = fs::kInputFileCap});
  if (!surface_text || !text::is_valid_utf8(*surface_text)) {
    return EvalResult::skip(kPythonImports, "no python_surface.json — module check skipped");
  }
  auto surface = json::read_record_text(*surface_text, surface_record);
  if (!surface) {
    return EvalResult::fail(kPythonImports,
                            fmt::format("invalid {}: {}", text::decode_lossy(surface_path), surface.error().display()));
  }
  ModuleSet known = stdlib_module_names();
  known.insert(surface->modules.begin(), surface->modules.end());

  std::vector<PythonSourceFile> files;
  walk_python_files(context.workspace, context.workspace, files);
  // Sorting by relative path makes the message order independent of the walk order.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  if (files.empty()) return EvalResult::pass(kPythonImports, "no Python files in output");

  std::size_t total = 0;
  std::size_t resolved = 0;
  std::vector<std::string> unresolved;
  for (const PythonSourceFile& file : files) {
    for (const ImportEntry& entry : extract_imports(file.content)) {
      ++total;
      if (module_is_known(entry.module, known)) ++resolved;
      else unresolved.push_back(fmt::format("{}:{} `{}`", file.path, entry.line, entry.module));
    }
  }
  if (total == 0) return EvalResult::pass(kPythonImports, "no imports to resolve");
  if (unresolved.empty()) {
    return EvalResult::pass(kPythonImports, fmt::format("{}/{} imports resolve to real modules", resolved, total));
  }
  // For example, 4 imports with 3 resolved give a score of 0.75 and a failure listing entries such
  // as "pkg/a.py:7 `foo`".
  return EvalResult{std::string(kPythonImports), false, static_cast<double>(resolved) / static_cast<double>(total),
                    fmt::format("{} fabricated module import(s) [module-level/crawl]: {}", unresolved.size(),
                                fmt::join(unresolved, ", ")),
                    false};
}

}  // namespace vorn::eval
