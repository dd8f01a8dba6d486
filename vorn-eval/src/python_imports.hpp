#pragma once
// The import check of Python workspaces: imports found line by line, and a
// module accepted when one of its dotted prefixes is a standard module or is
// declared by the case's python_surface.json.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::eval {

struct ImportEntry {
  std::string module;               // as written, dotted names whole
  std::optional<std::string> name;  // the imported item of a `from` statement
  std::uint64_t line = 0;           // 1-based

  friend bool operator==(const ImportEntry&, const ImportEntry&) = default;
};

struct PythonSourceFile {
  std::string path;  // relative to the workspace, lossily decoded
  std::string content;
};

using ModuleSet = std::set<std::string>;

// The 35 standard modules the check knows without a surface file.
ModuleSet stdlib_module_names();

// True when a prefix of `name` made of whole dotted parts is in `known`.
bool module_is_known(std::string_view name, const ModuleSet& known);

// The `import` and `from ... import` statements of a source text, in line order.
std::vector<ImportEntry> extract_imports(std::string_view text);

// Appends the readable UTF-8 .py files below `dir` (skipping venv, .venv,
// .git, target, __pycache__ and node_modules directories), with paths
// relative to `root`.
void walk_python_files(const std::string& root, const std::string& dir, std::vector<PythonSourceFile>& files);

}  // namespace vorn::eval
