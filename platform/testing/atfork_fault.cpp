// Fork-handler registrations that fail on demand, for tests of what the module
// does when the system refuses pthread_atfork (no memory for the handlers'
// entry). Preloaded into a Python process as test-modules/libvorn_atfork_fault.so:
// glibc links pthread_atfork into each shared object from libc_nonshared.a,
// where it calls the C library's __register_atfork, which this library
// replaces. While armed (from ctypes, before the import under test), every
// registration fails with ENOMEM; otherwise it passes on to the C library's.

#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace {

constinit std::atomic<bool> armed{false};

using RegisterFunction = int (*)(void (*)(), void (*)(), void (*)(), void*);

RegisterFunction real_register() {
  static const auto next = reinterpret_cast<RegisterFunction>(dlsym(RTLD_NEXT, "__register_atfork"));
  return next;
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] void vorn_atfork_fault_arm() { armed.store(true, std::memory_order_release); }
[[gnu::visibility("default")]] void vorn_atfork_fault_disarm() { armed.store(false, std::memory_order_release); }

[[gnu::visibility("default")]] int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(),
                                                     void* dso_handle) {
  if (armed.load(std::memory_order_acquire)) return ENOMEM;
  return real_register()(prepare, parent, child, dso_handle);
}

}  // extern "C"
