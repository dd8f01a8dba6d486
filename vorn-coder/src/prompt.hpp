#pragma once
// The coding prompt: a fixed system prompt that asks for whole files in
// FILE: / END-FILE blocks, and a user text holding the task and the verbatim
// contents of the workspace's source files relevant to it, under a cap.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-coder/src/error.hpp"

namespace vorn::coder {

// The cap on the file blocks of the user text, in UTF-8 bytes.
inline constexpr std::size_t kDefaultContextCapChars = 32000;

extern const std::string_view kWholeFileSystemPrompt;

struct CoderPrompt {
  std::string system;
  std::string user;
  std::vector<std::string> included_files;  // relative paths, in prompt order
};

// Appends to `out` the path relative to `root` ('/'-joined, each component
// decoded as UTF-8 with U+FFFD replacements) of every source file below
// `directory`: regular files (links followed) whose extension is one of c, h,
// rs, py, js, ts, go, md, cpp, hpp, toml, java. Names beginning with "." and
// the names "node_modules" and "target" are skipped at every depth; a
// directory already on the current walk path is not entered again, so link
// cycles end. Fails with the workspace error "read_dir {}: {}" naming the
// directory that cannot be listed (a `directory` holding a NUL byte cannot).
std::expected<void, CoderError> walk_source_files(std::string_view root, std::string_view directory,
                                                   std::vector<std::string>& out);

// The source files of the workspace whose relative path, file name or file
// stem the task contains (byte-exact), in component-wise order; all of them
// when none matches.
std::expected<std::vector<std::string>, CoderError> scan_workspace_for_files(std::string_view workspace,
                                                                             std::string_view task);

// The prompt for the task: the scanned files' blocks in order until the next
// block would bring their total over kDefaultContextCapChars, which emits a
// warning (target "vorn_coder::prompt") and leaves that file and all later
// ones out unread. A file that cannot be read as UTF-8 text before that point
// fails the build.
std::expected<CoderPrompt, CoderError> build_prompt(std::string_view workspace, std::string_view task);

// Orders relative paths component by component, byte-wise; a path that is a
// component prefix of another sorts first (so "a/b.rs" before "a.rs").
bool component_less(std::string_view left, std::string_view right);

}  // namespace vorn::coder
