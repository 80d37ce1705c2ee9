#include <gtest/gtest.h>

#include <thread>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_sync.h"
#include "winport/kernel32/kernel32_threads.h"

namespace {

struct Events {
  Events() {
    handles[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    handles[1] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~Events() {
    CloseHandle(handles[0]);
    CloseHandle(handles[1]);
  }
  HANDLE handles[2];
};

TEST(WaitForMultipleObjects, AnswersTheFirstSignalledObject) {
  Events e;
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(e.handles[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  // A manual-reset event stays signalled; an auto-reset one is taken.
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(e.handles[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(e.handles[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, FALSE, 20), WAIT_TIMEOUT);
}

TEST(WaitForMultipleObjects, WakesWhenAnotherThreadSetsAnEventOrEnds) {
  Events e;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(e.handles[0]);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, FALSE, INFINITE), WAIT_OBJECT_0);
  setter.join();

  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  HANDLE withThread[2] = {e.handles[1], thread};
  EXPECT_EQ(WaitForMultipleObjects(2, withThread, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  CloseHandle(thread);
}

TEST(WaitForMultipleObjects, RefusesWhatItCannotWaitFor) {
  Events e;
  HANDLE bad[2] = {e.handles[0], reinterpret_cast<HANDLE>(0x7777)};
  EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(0, e.handles, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
