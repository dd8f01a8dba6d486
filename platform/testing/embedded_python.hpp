#pragma once
// Starts one interpreter for a GoogleTest binary and keeps the lock held on the
// main thread for the tests, as an extension module would see it.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vorn::testing {

// The interpreter is started by a GoogleTest environment registered in the
// library; this only reports whether it is running.
bool interpreter_running();

}  // namespace vorn::testing
