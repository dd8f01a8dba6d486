// A test-only extension module: whether a thread the module starts has its
// C++ exception state before its body runs. Loaded by the interpreter, as
// the real extension is, so the C++ runtime comes with it through dlopen and
// keeps that state in thread storage that the C library makes lazily, which
// is what the thread's set-up must do ahead of time.

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <dlfcn.h>

#include <exception>
#include <functional>
#include <utility>

#include "platform/runtime/thread_start.hpp"

namespace {

// Whether the calling thread already has the thread storage block of the
// library that holds the C++ exception state (asking makes none).
bool has_exception_state_block() {
  Dl_info library{};
  if (dladdr(reinterpret_cast<void*>(&std::uncaught_exceptions), &library) == 0) return false;
  void* handle = dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  void* block = nullptr;
  const bool asked = dlinfo(handle, RTLD_DI_TLS_DATA, &block) == 0;
  dlclose(handle);
  return asked && block != nullptr;
}

// (the calling thread's answer, that of a thread from start_thread, that of
// one from launch_thread): the calling thread never threw, so its answer
// shows that asking does not make the block.
PyObject* exception_state_at_start(PyObject*, PyObject*) {
  const bool caller = has_exception_state_block();
  bool started = false;
  bool launched = false;
  bool ran = false;
  Py_BEGIN_ALLOW_THREADS
  if (auto thread = vorn::rt::start_thread("vorn-probe", [&] { started = has_exception_state_block(); })) {
    thread->join();
  }
  if (auto thread = vorn::rt::launch_thread("vorn-probe", [&](bool set_up) {
        ran = set_up;
        launched = has_exception_state_block();
      })) {
    thread->join();
  }
  Py_END_ALLOW_THREADS
  return Py_BuildValue("(OOO)", caller ? Py_True : Py_False, started ? Py_True : Py_False,
                       ran && launched ? Py_True : Py_False);
}

PyMethodDef functions[] = {
    {"exception_state_at_start", &exception_state_at_start, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_thread_start_probe", nullptr, -1, functions};

}  // namespace

PyMODINIT_FUNC PyInit__thread_start_probe() { return PyModule_Create(&definition); }
