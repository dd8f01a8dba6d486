#pragma once
// The threads of the running process, as the kernel lists them.

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace vorn::testing {

// The kernel's ids of this process's threads named `name` (pthread_setname_np;
// the kernel keeps the first 15 bytes of a name).
std::vector<pid_t> threads_named(std::string_view name);

}  // namespace vorn::testing
