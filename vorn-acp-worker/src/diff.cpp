#include "vorn-acp-worker/src/diff.hpp"

#include "platform/diag/diag.hpp"
#include "platform/process/capture.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-acp-worker/src/git_command.hpp"

namespace vorn::acp_worker {
namespace {

constexpr std::string_view kTarget = "vorn_acp_worker::diff";

void warn_not_invoked(const process::Error& error) {
  diag::emit(kTarget, diag::Level::warn, "could not invoke git diff", {{"error", error.display()}});
}

}  // namespace

std::string capture_git_diff(std::string_view workspace) {
  // The prefixes and --no-relative are spelled out so that no repository
  // setting (diff.noprefix, diff.mnemonicPrefix, diff.relative) can reshape
  // the paths: the text must apply with the usual "a/" and "b/" stripping.
  static constexpr std::string_view arguments[] = {"diff",           "--no-color",     "--no-ext-diff", "--no-textconv",
                                                   "--src-prefix=a/", "--dst-prefix=b/", "--no-relative"};
  auto command = hardened_git_command(workspace, arguments);
  if (!command) {
    warn_not_invoked(command.error());
    return {};
  }
  auto output = process::run_and_capture(*command);
  if (!output) {
    warn_not_invoked(output.error());
    return {};
  }
  if (output->status.success()) return text::decode_lossy(output->standard_output);
  diag::emit(kTarget, diag::Level::warn, "git diff returned non-zero status",
             {{"stderr", text::decode_lossy(output->standard_error)}});
  return {};
}

bool is_empty_diff_text(std::string_view text) { return text::trim(text).empty(); }

}  // namespace vorn::acp_worker
