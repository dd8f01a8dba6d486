#pragma once
// What the module does when the process forks. A child has only the thread
// that forked: the runtime's threads, the transfer thread and the resolver's
// threads are gone, and so is whatever they were in the middle of. The child
// starts afresh: each part of the module forgets what those threads own
// (leaking it rather than joining, destroying or locking anything a vanished
// thread held) and the child's first call starts new ones. Objects made
// before the fork (a backend, a registry, a request) go on working in the
// child; work started before it belongs to the parent and never ends in the
// child.
//
// Around the fork, in the parent:
// - no task runs a step: the fork waits until running steps end and holds
//   the next ones back, so that what tasks share (a registry and its task
//   mutex) is whole in the child;
// - then each part takes the locks of state that the child goes on using,
//   and releases them in the parent and in the child after the fork.

#include <cstddef>
#include <cstdint>

namespace vorn::rt::fork {

// The process's generation: 0 in the process that loaded the module, and one
// more in each child since. State owned by the threads of one generation
// records it; a child that finds an older one leaves it alone.
std::uint64_t generation() noexcept;

// One part of the module's handling of a fork. The handlers run inside
// fork(), with the fork handlers' lock held: they take and release locks and
// reset pointers and counts, and never wait for anything else, allocate or
// register handlers. A part with nothing to do at a point leaves it null.
struct Participant {
  void (*prepare)() noexcept = nullptr;  // in the parent, before the fork: takes the part's locks
  void (*parent)() noexcept = nullptr;   // in the parent, after it: releases them
  void (*child)() noexcept = nullptr;    // in the child: forgets what the parent's threads own, releases the locks
};

// The most parts the table holds.
inline constexpr std::size_t kMostParts = 16;

// Registers one part from a static initialiser of the part's own file (so that
// no registration can wait on a fork in progress):
//   const rt::fork::Part name_of_part({.prepare = ..., .parent = ..., .child = ...});
// A part that cannot register (the table is full, or the system refuses the
// fork handlers) is left out and the failure recorded: a child of a fork
// would keep the state that the part's vanished threads held, so the
// module's import checks registration_failure and fails.
class Part {
 public:
  explicit Part(const Participant& participant) noexcept;
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
};

// Why the first part that failed could not register: the system's description
// of the error pthread_atfork returned, or that the table is full. A static
// text; nullptr while every part registered.
const char* registration_failure() noexcept;

// Held by a task while it runs a step on a worker: a fork waits for it, with
// no bound, while the forking thread holds the interpreter lock (a fork from
// Python). So a step never blocks and never takes the interpreter lock: one
// that did would hang every fork of the process. Waits belong in leaves that
// suspend the task, and Python is reached through the blocking pool. Where
// checks are on, the module's ways of taking the lock refuse a step
// (platform/python/interpreter_lock.hpp).
class StepScope {
 public:
  StepScope() noexcept;
  ~StepScope();
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;
};

// Whether this thread runs a task step.
bool in_step() noexcept;

}  // namespace vorn::rt::fork
