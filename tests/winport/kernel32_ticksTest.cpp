#include "winport/kernel32/kernel32_ticks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(TickCount, AdvancesInMilliseconds) {
  DWORD before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Unsigned difference, as callers compute it across the 32-bit wrap; the
  // sleep lasts at least 20 ms, and the count may lag by part of one.
  EXPECT_GE(static_cast<DWORD>(GetTickCount() - before), 19u);
}

}  // namespace
