/*
 * Checks that thread ids are nonzero, stable and distinct, and that a sleep lasts at least the
 * time asked for.
 */
#include "platform/os/zdosThread.h"

#include <gtest/gtest.h>

#include <thread>
#include "tests/engine/base/zdllTestThread.h"

TEST(zdosThread, ThreadIdsDifferAndAreStable) {
  uint32_t main = zdosCurrentThreadId();
  EXPECT_NE(main, 0u);
  EXPECT_EQ(main, zdosCurrentThreadId());
  uint32_t other = 0;
  TzdTestThread t([&] { other = zdosCurrentThreadId(); });
  // The join makes the thread's write to other visible before it is read below.
  t.join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, main);
}

TEST(zdosThread, SleepWaitsOnTheMonotonicClock) {
  uint64_t start = zdosTickCount64();
  zdosSleep(20);
  EXPECT_GE(zdosTickCount64() - start, 20u);
}
