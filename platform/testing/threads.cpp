/*
 * Lists /proc/self/task, where each entry is named by a thread id, and reads each thread's comm
 * file. It keeps the ids whose first line equals `name`. If the directory cannot be opened, the
 * list is empty.
 */
#include "platform/testing/threads.hpp"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vorn::testing {

std::vector<pid_t> threads_named(std::string_view name) {
  std::vector<pid_t> found;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return found;
  while (const dirent* entry = ::readdir(tasks)) {
    // Skips the "." and ".." entries.
    if (entry->d_name[0] == '.') continue;
    std::string comm;
    std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), comm);
    if (comm == name) found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  ::closedir(tasks);
  return found;
}

}  // namespace vorn::testing
