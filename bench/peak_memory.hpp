// How much memory one piece of work makes the process hold at its peak:
// the peak resident size is reset, the work runs (keeping what it builds
// alive until it returns), and the growth of the peak over the resident size
// before it is the answer, in KiB. Linux only (/proc/self).
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

inline long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::stol(line.substr(length + 1));
    }
  }
  return -1;
}

template <class Work>
long peak_growth_kib(Work work) {
  // Writing 5 to clear_refs resets the peak resident size to the current one.
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const long before = status_kib("VmRSS");
  work();
  return status_kib("VmHWM") - before;
}

// The minor page faults of the process so far: how often it touched memory
// it had not touched before (or had given back).
inline long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace bench
