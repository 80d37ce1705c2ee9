#include "winport/kernel32/kernel32_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"

namespace {

// Closes the handle when the test ends.
struct Handle {
  HANDLE h;
  ~Handle() { CloseHandle(h); }
};

TEST(KernelMutex, IsRecursiveAndOwnedByOneThread) {
  Handle m{CreateMutexA(nullptr, FALSE, nullptr)};
  ASSERT_NE(m.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(m.h, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);
  DWORD other = 0;
  BOOL otherRelease = TRUE;
  std::thread([&] {
    other = WaitForSingleObject(m.h, 20);
    otherRelease = ReleaseMutex(m.h);
  }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease);
  EXPECT_TRUE(ReleaseMutex(m.h));
  std::thread([&] { other = WaitForSingleObject(m.h, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT) << "still held once";
  EXPECT_TRUE(ReleaseMutex(m.h));
  EXPECT_FALSE(ReleaseMutex(m.h));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(KernelMutex, DeadOwnerLeavesItAbandonedOnce) {
  Handle m{CreateMutexA(nullptr, FALSE, nullptr)};
  // The owner takes it twice and ends without releasing.
  std::thread([&] {
    WaitForSingleObject(m.h, INFINITE);
    WaitForSingleObject(m.h, INFINITE);
  }).join();
  EXPECT_EQ(WaitForSingleObject(m.h, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m.h));
  EXPECT_FALSE(ReleaseMutex(m.h)) << "abandonment restarts the count at one";
  EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m.h));
}

TEST(KernelMutex, InitialOwnerAndNamesAndClosingWhileHeld) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  // Closing a mutex its owner still holds is allowed.
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(KernelMutex, ClosedByAnotherThreadWhileHeld) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  std::atomic<bool> taken{false}, closed{false};
  std::thread owner([&] {
    WaitForSingleObject(m, INFINITE);
    taken = true;
    while (!closed) std::this_thread::yield();
  });
  while (!taken) std::this_thread::yield();
  EXPECT_TRUE(CloseHandle(m));
  closed = true;
  owner.join();
}

TEST(KernelEvent, ManualAndAutoReset) {
  struct Case {
    BOOL manual;
    DWORD secondWait;
  } cases[] = {{TRUE, WAIT_OBJECT_0}, {FALSE, WAIT_TIMEOUT}};
  for (const Case& c : cases) {
    Handle e{CreateEventA(nullptr, c.manual, FALSE, nullptr)};
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
    std::thread setter([&] { SetEvent(e.h); });
    EXPECT_EQ(WaitForSingleObject(e.h, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(e.h, 0), c.secondWait) << "manual " << c.manual;
    EXPECT_TRUE(ResetEvent(e.h));
    EXPECT_EQ(WaitForSingleObject(e.h, 10), WAIT_TIMEOUT);
  }
  Handle initial{CreateEventA(nullptr, TRUE, TRUE, nullptr)};
  EXPECT_EQ(WaitForSingleObject(initial.h, 0), WAIT_OBJECT_0);
}

TEST(KernelWait, RefusesHandlesThatCannotBeWaitedOn) {
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(uintptr_t(0x1234560)), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(ReleaseMutex(nullptr));
  Handle e{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  EXPECT_FALSE(ReleaseMutex(e.h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
