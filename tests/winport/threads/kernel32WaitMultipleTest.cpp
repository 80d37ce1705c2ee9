/*
 * Checks WaitForMultipleObjects on mixed sets of events, threads and mutexes, with the
 * wait-for-any form wherever a wait should succeed. The answer is WAIT_OBJECT_0 plus the index of
 * the object that ended the wait, so the position of a handle in its array decides what each test
 * expects. Single-threaded cases poll with a zero timeout, while the threaded ones block with
 * INFINITE and hang if a wake-up goes missing. Threads are joined before the handles they use are
 * closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_sync.h"
#include "winport/kernel32/kernel32_threads.h"

namespace {

// Index 0 is the auto-reset event and index 1 the manual-reset one, both unsignalled at first. The
// tests rely on that order.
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
  // Both events are set here, and the lowest index wins. The wait takes only event 0, so the next
  // call falls through to event 1.
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(e.handles[1]);
  // A timeout above zero makes the wait really block before it gives up, unlike the polls above.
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

  // The thread may have ended before the wait starts or may end during it; both must answer index
  // 1, as event 1 stays unset.
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  HANDLE withThread[2] = {e.handles[1], thread};
  EXPECT_EQ(WaitForMultipleObjects(2, withThread, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  CloseHandle(thread);
}

// Each wait is woken by the objects it waits on: its own event wakes only
// it, a shared manual-reset event all that are left, a released mutex the
// wait that takes it.
TEST(WaitForMultipleObjects, EachWaitSeesItsOwnObjects) {
  constexpr int kWaiters = 4;
  HANDLE shared = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> own(kWaiters);
  std::vector<std::atomic<DWORD>> result(kWaiters);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    own[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    result[i] = WAIT_FAILED;
    // The index is captured by value because the loop variable moves on while the thread runs. The
    // vectors have their full size beforehand, so the references into them stay valid.
    waiters.emplace_back([&, i] {
      HANDLE handles[2] = {own[i], shared};
      result[i] = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    });
  }
  SetEvent(own[1]);
  waiters[1].join();
  EXPECT_EQ(result[1], WAIT_OBJECT_0);
  SetEvent(own[3]);
  waiters[3].join();
  EXPECT_EQ(result[3], WAIT_OBJECT_0);
  SetEvent(shared);
  waiters[0].join();
  waiters[2].join();
  EXPECT_EQ(result[0], WAIT_OBJECT_0 + 1);
  EXPECT_EQ(result[2], WAIT_OBJECT_0 + 1);
  for (HANDLE h : own) CloseHandle(h);
  CloseHandle(shared);

  Events e;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE owned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    WaitForSingleObject(mutex, INFINITE);
    // Tells the main thread that the mutex is held. Without this the zero-timeout wait below could
    // take the mutex itself.
    SetEvent(owned);
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
  });
  WaitForSingleObject(owned, INFINITE);
  HANDLE withMutex[2] = {e.handles[0], mutex};
  EXPECT_EQ(WaitForMultipleObjects(2, withMutex, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(release);
  EXPECT_EQ(WaitForMultipleObjects(2, withMutex, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  // ReleaseMutex succeeds only for the owner, so this shows that the wait handed the mutex to this
  // thread.
  EXPECT_TRUE(ReleaseMutex(mutex));
  owner.join();
  CloseHandle(release);
  CloseHandle(owned);
  CloseHandle(mutex);
}

// A set that races with the start of the wait is never lost (a lost one
// would leave the waiter waiting for ever).
TEST(WaitForMultipleObjects, NoSetIsLostToARacingWait) {
  Events e;
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  constexpr int kRounds = 2000;
  std::thread setter([&] {
    for (int i = 0; i < kRounds; ++i) {
      SetEvent(e.handles[0]);
      // One set per round: a second set of an auto-reset event that is still signalled would merge
      // with the first, and the waiter would run short of wake-ups.
      WaitForSingleObject(done, INFINITE);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(WaitForMultipleObjects(2, e.handles, FALSE, INFINITE), WAIT_OBJECT_0);
    SetEvent(done);
  }
  setter.join();
  CloseHandle(done);
}

TEST(WaitForMultipleObjects, RefusesWhatItCannotWaitFor) {
  Events e;
  HANDLE bad[2] = {e.handles[0], reinterpret_cast<HANDLE>(0x7777)};
  EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(0, e.handles, FALSE, 0), WAIT_FAILED);
  // Waiting for all objects at once is refused, even with valid handles.
  EXPECT_EQ(WaitForMultipleObjects(2, e.handles, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
