#pragma once
// A value each thread keeps for itself, made on the thread's first use and
// destroyed when the thread ends: the buffers that spare a thread's repeated
// reads and writes fresh memory each time.
//
// A thread_local object with a destructor would do, but the C library keeps
// that destructor in a block it allocates on the thread's first use, and ends
// the process when the allocation fails: a thread's first read would make
// running out of memory fatal. Here the value lives in thread storage that
// needs no destructor, and a thread-specific key destroys it when the thread
// ends. Setting a thread's key allocates nothing for the first keys of the
// process and otherwise fails plainly; a thread that cannot keep a value then
// gets none, and its caller does without.
//
// The main thread's value is not destroyed at exit (keys are for threads
// that end); it stays reachable until the process is gone.

#include <pthread.h>

#include <new>
#include <type_traits>

namespace vorn::meta {

// `Tag` tells apart caches of the same type.
template <class T, class Tag = T>
class ThreadCache {
  static_assert(std::is_nothrow_default_constructible_v<T>);

 public:
  // The thread's value, made on first use; null when this thread cannot keep
  // one (for want of memory, or of a free key).
  static T* get() noexcept {
    Slot& slot = slot_;
    if (slot.live) [[likely]] return slot.value();
    const Key& key = the_key();
    if (!key.made || pthread_setspecific(key.key, &slot) != 0) return nullptr;
    new (slot.bytes) T();
    slot.live = true;
    return slot.value();
  }

 private:
  struct Slot {
    alignas(T) unsigned char bytes[sizeof(T)];
    bool live;
    T* value() noexcept { return std::launder(reinterpret_cast<T*>(bytes)); }
  };
  struct Key {
    pthread_key_t key;
    bool made;
  };

  static const Key& the_key() noexcept {
    static const Key key = [] {
      Key made{};
      made.made = pthread_key_create(&made.key, &destroy) == 0;
      return made;
    }();
    return key;
  }

  static void destroy(void* slot_address) noexcept {
    Slot& slot = *static_cast<Slot*>(slot_address);
    slot.value()->~T();
    slot.live = false;
  }

  static inline constinit thread_local Slot slot_{};
};

}  // namespace vorn::meta
