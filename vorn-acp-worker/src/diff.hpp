#pragma once
// The workspace diff after a coding turn, and whether a diff counts as empty.

#include <string>
#include <string_view>

namespace vorn::acp_worker {

// The text of `git diff` (no colour, no external driver, no text conversion)
// in `workspace`, run through the hardened git command, decoded as UTF-8 with
// U+FFFD for invalid sequences. Never fails: when git cannot be found or
// started, or ends other than with status 0, a warning event (target
// "vorn_acp_worker::diff") says why and the result is the empty text.
std::string capture_git_diff(std::string_view workspace);

// True when the text is empty once Unicode White_Space is trimmed from both
// ends. Takes valid UTF-8.
bool is_empty_diff_text(std::string_view text);

}  // namespace vorn::acp_worker
