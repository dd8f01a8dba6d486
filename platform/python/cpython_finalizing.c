// Where CPython 3.11 records the thread state that finalises the
// interpreter. Its runtime state is internal to CPython and its atomics are
// C11's, so only this C file reads the layout; the rest of the module reads
// the word through the pointer (exit_gate.hpp).
#define Py_BUILD_CORE 1
#include <Python.h>
#include <internal/pycore_runtime.h>
#include <stdint.h>

const uintptr_t* const vorn_py_finalizing_slot = (const uintptr_t*)&_PyRuntime._finalizing._value;
