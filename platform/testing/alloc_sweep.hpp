#pragma once
// Sweeps of one operation over every allocation it makes, on the seam of
// alloc_fault.hpp (a suite using them is built with vorn_gtest's ALLOC_FAULT).
//
// sweep_operation holds an operation to the strong guarantee. Each attempt
// runs on a fresh subject built with no fault armed; an attempt that throws
// std::bad_alloc must leave the subject as it was built, and one that
// completes (having done without the memory, or not reached the failing
// request) as the operation leaves it when memory is plenty, the subject as
// `describe` renders it with no fault armed. A result the operation returns
// belongs in the subject, set once the operation completed. Leaks and double
// frees are the sanitizers' to find.
//
// sweep_checked judges each attempt by a check of the caller's instead.
//
// sweep_first_use_in_a_thread runs each attempt on a thread of its own, for
// what a thread sets up on its first use (per-thread caches).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "platform/testing/alloc_fault.hpp"

namespace vorn::testing {

template <class Make, class Operate, class Describe>
std::size_t sweep_operation(std::string_view name, Make&& make, Operate&& operate, Describe&& describe,
                            AllocationFault::Options options = {}) {
  using Subject = decltype(make());
  std::string before;
  std::string after;
  {
    Subject subject = make();
    before = describe(subject);
    operate(subject);
    after = describe(subject);
  }
  auto subject = std::make_unique<Subject>(make());
  std::size_t attempt = 0;
  const std::size_t points = sweep_allocation_failures(
      [&](AllocationFault& fault) {
        ++attempt;
        bool ran_out = false;
        try {
          operate(*subject);
        } catch (const std::bad_alloc&) {
          ran_out = true;
        }
        fault.disarm();
        const std::string seen = describe(*subject);
        if (ran_out) {
          EXPECT_EQ(seen, before) << name << ": out of memory at request " << attempt;
        } else {
          EXPECT_EQ(seen, after) << name << ": completed with request " << attempt << " failing";
        }
        // The next attempt's subject, made while nothing is armed.
        subject.reset();
        subject = std::make_unique<Subject>(make());
      },
      options);
  std::printf("[  SWEEP   ] %s: %zu failure points%s\n", std::string(name).c_str(), points,
              options.sticky ? " (sticky)" : "");
  return points;
}

// Both ways of running out: one request failing, and every request from it on.
template <class Make, class Operate, class Describe>
std::size_t sweep_operation_both_ways(std::string_view name, Make&& make, Operate&& operate, Describe&& describe) {
  const std::size_t points = sweep_operation(name, make, operate, describe);
  sweep_operation(name, make, operate, describe, {.sticky = true});
  return points;
}

// sweep_checked leaves the judging to `check(subject, threw)`, run with the
// fault disarmed after each attempt on a fresh subject from `make`: for
// operations that promise less than the strong guarantee (a merge may stop
// part way, both sides still whole). A failed request must end the operation
// in std::bad_alloc. Stops at the first attempt the checks fail; returns the
// failure points.
template <class Make, class Operation, class Check>
std::size_t sweep_checked(std::string_view name, Make&& make, Operation&& operation, Check&& check) {
  for (std::size_t nth = 1; nth < 100'000; ++nth) {
    auto subject = make();
    bool threw = false;
    AllocationFault fault(nth);
    try {
      operation(subject);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    fault.disarm();
    EXPECT_EQ(threw, fault.fired()) << name << ": allocation " << nth;
    check(subject, threw);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << name << ": allocation " << nth;
      return nth;
    }
    if (!fault.fired()) {
      std::printf("[  SWEEP   ] %s: %zu failure points\n", std::string(name).c_str(), nth - 1);
      EXPECT_GT(nth, 1u) << name << " allocates nothing: the sweep tested nothing";
      return nth - 1;
    }
  }
  ADD_FAILURE() << name << " did not complete";
  return 0;
}

// Runs `operation` on a new thread per attempt, its 1st, 2nd, ... request
// counted from the thread's start failing, until it completes. A request
// that fails must end in std::bad_alloc or be done without.
template <class Operation>
std::size_t sweep_first_use_in_a_thread(std::string_view name, Operation&& operation) {
  std::size_t nth = 1;
  for (;; ++nth) {
    bool fired = false;
    std::thread([&] {
      AllocationFault fault(nth);
      try {
        operation();
      } catch (const std::bad_alloc&) {
      }
      fault.disarm();
      fired = fault.fired();
    }).join();
    if (!fired) break;
  }
  std::printf("[  SWEEP   ] %s, first use in a thread: %zu failure points\n", std::string(name).c_str(), nth - 1);
  return nth - 1;
}

}  // namespace vorn::testing
