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
//
// Every sweep prints its failure points, and fails the test when the
// operation is a runaway or asks for no memory at all: such a sweep tests
// nothing. An operation meant to ask for none is held to that by
// expect_no_allocation instead.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "platform/testing/alloc_fault.hpp"

namespace vorn::testing {

// The record of a sweep, one line per sweep, and the failures every sweep
// shares: a runaway, and an operation that asks for no memory. The sweeps
// below call it; a test that runs sweep_allocation_failures itself (to judge
// attempts its own way) reports its points with it too, with the limit it
// swept to.
inline void report_sweep(std::string_view name, std::size_t points, bool sticky = false,
                         std::size_t limit = sweep_limit) {
  std::printf("[  SWEEP   ] %s: %zu failure points%s\n", std::string(name).c_str(), points, sticky ? " (sticky)" : "");
  if (points > limit) {
    ADD_FAILURE() << name << " still reached its failing request after " << limit << " attempts: a runaway";
  } else if (points == 0) {
    ADD_FAILURE() << name << " asks for no memory: the sweep tested nothing";
  }
}

template <class Make, class Operate, class Describe>
void sweep_operation(std::string_view name, Make&& make, Operate&& operate, Describe&& describe,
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
  report_sweep(name, points, options.sticky);
}

// Both ways of running out: one request failing, and every request from it on.
template <class Make, class Operate, class Describe>
void sweep_operation_both_ways(std::string_view name, Make&& make, Operate&& operate, Describe&& describe) {
  sweep_operation(name, make, operate, describe);
  sweep_operation(name, make, operate, describe, {.sticky = true});
}

// sweep_checked leaves the judging to `check(subject, threw)`, run with the
// fault disarmed after each attempt on a fresh subject from `make`: for
// operations that promise less than the strong guarantee (a merge may stop
// part way, both sides still whole). A failed request must end the operation
// in std::bad_alloc. Stops at the first attempt the checks fail.
template <class Make, class Operation, class Check>
void sweep_checked(std::string_view name, Make&& make, Operation&& operation, Check&& check) {
  using Subject = decltype(make());
  auto subject = std::make_unique<Subject>(make());
  std::size_t attempt = 0;
  bool failed = false;
  const std::size_t points = sweep_allocation_failures([&](AllocationFault& fault) {
    // Once a check failed, attempts run nothing, so nothing fails and the
    // sweep ends.
    if (failed) return;
    ++attempt;
    bool threw = false;
    try {
      operation(*subject);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    fault.disarm();
    EXPECT_EQ(threw, fault.fired()) << name << ": allocation " << attempt;
    check(*subject, threw);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << name << ": allocation " << attempt;
      failed = true;
    }
    // The next attempt's subject, made while nothing is armed.
    subject.reset();
    subject = std::make_unique<Subject>(make());
  });
  if (!failed) report_sweep(name, points);
}

// Runs `operation` on a new thread per attempt, its 1st, 2nd, ... request
// counted from the thread's start failing, until it completes. A request
// that fails must end in std::bad_alloc or be done without.
template <class Operation>
void sweep_first_use_in_a_thread(std::string_view name, Operation&& operation) {
  const std::size_t points = count_failure_points([&](std::size_t nth) {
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
    return fired;
  });
  report_sweep(std::string(name) + ", first use in a thread", points);
}

// For an operation meant to ask for no memory at all, which a sweep would
// have nothing to fail in: holds it to that.
template <class Operation>
void expect_no_allocation(std::string_view name, Operation&& operation) {
  // Counts every request and fails none.
  AllocationFault fault(std::numeric_limits<std::size_t>::max());
  operation();
  fault.disarm();
  if (fault.requests() != 0) {
    ADD_FAILURE() << name << " asks for memory: " << fault.requests() << " requests";
    return;
  }
  std::printf("[  SWEEP   ] %s: 0 failure points (asks for no memory)\n", std::string(name).c_str());
}

}  // namespace vorn::testing
