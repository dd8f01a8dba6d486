#pragma once
// Preconditions that are too costly, or too rarely broken, to test in a
// release build, but that a debug or sanitizer build should catch where they
// are broken rather than where the damage shows. VORN_CHECKS is defined in
// those builds (see the top CMakeLists.txt); there a broken precondition
// ends the process with its message. Elsewhere the condition is not even
// evaluated.

#if defined(VORN_CHECKS)

#include <cstdio>
#include <cstdlib>

namespace vorn::meta {

[[noreturn]] inline void check_failed(const char* message, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: precondition broken: %s\n", file, line, message);
  std::abort();
}

}  // namespace vorn::meta

#define VORN_CHECK(condition, message) \
  ((condition) ? static_cast<void>(0) : ::vorn::meta::check_failed(message, __FILE__, __LINE__))

#else

#define VORN_CHECK(condition, message) static_cast<void>(0)

#endif
