// Test helper for scenarios that change what lasts as long as the process
// (an installed configuration): each runs in a forked child (a death-test
// child) of a test process that itself never changes it, reports a broken
// expectation on stderr and through its exit code, and leaves through
// exit() so that a sanitizer's report also turns into a failing exit code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// In a scenario (a function returning int): ends it with exit code 1 when
// `cond` does not hold.
#define SCENARIO_CHECK(cond)                                                  \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                               \
    }                                                                         \
  } while (0)

namespace talvern::unit {

// Runs `scenario` in a child process; the test fails unless it returns 0.
inline void in_fresh_process(int (*scenario)()) {
  EXPECT_EXIT(std::exit(scenario()), ::testing::ExitedWithCode(0), "");
}

}  // namespace talvern::unit
