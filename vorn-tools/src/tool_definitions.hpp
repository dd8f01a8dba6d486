#pragma once
// The fixed definitions of the four built-in tools, as JSON text.

#include <string_view>

namespace vorn::tools {

inline constexpr std::string_view kDefaultToolDefinitions =
    "[\n"
    "        {\"name\":\"code_read\",\"description\":\"Read a file's contents\"},\n"
    "        {\"name\":\"code_edit\",\"description\":\"Apply a unified diff patch to a file\"},\n"
    "        {\"name\":\"code_search\",\"description\":\"Search files for a regex pattern\"},\n"
    "        {\"name\":\"goal_run\",\"description\":\"Run a tier-routed inference turn\"}\n"
    "    ]";

static_assert(kDefaultToolDefinitions.size() == 317);

}  // namespace vorn::tools
