#pragma once
// The per-session state a host keeps for one coding session. The values are
// stored as given: the path is neither tested nor resolved.

#include <optional>
#include <string>

namespace vorn::acp_worker {

struct Session {
  std::string workspace_path;  // the operating system's bytes
  bool coder_enabled = false;
  std::optional<std::string> model_override;
};

}  // namespace vorn::acp_worker
