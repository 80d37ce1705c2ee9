/*
 * Checks the ownership rules of mutexes, the two kinds of event, and what waits and releases
 * answer for handles they can't use. Ownership belongs to a thread, so the mutex tests start a
 * second thread to see a mutex as held, abandoned or free. Where the order between threads
 * matters, atomic flags enforce it; elsewhere a join comes before the results are read.
 */
#include "winport/kernel32/kernel32_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/winport/env_guard.h"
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
  // The probe needs a thread of its own, because the owner's waits succeed at once. The join comes
  // before the checks, so plain variables can carry the results.
  std::thread([&] {
    other = WaitForSingleObject(m.h, 20);
    otherRelease = ReleaseMutex(m.h);
  }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease);
  // Two waits took the mutex twice. This release brings the count from two to one, the next one
  // frees it, and a third finds no owner and fails.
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
  // An abandoned wait still hands over ownership, so this thread has to release the mutex.
  EXPECT_EQ(WaitForSingleObject(m.h, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m.h));
  EXPECT_FALSE(ReleaseMutex(m.h)) << "abandonment restarts the count at one";
  // The abandonment was reported to the wait before, so this one is an ordinary success.
  EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m.h));
}

TEST(KernelMutex, InitialOwnerAndClosingWhileHeld) {
  // TRUE makes the creating thread the owner without a wait.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  // Closing a mutex its owner still holds is allowed.
  EXPECT_TRUE(CloseHandle(m));
}

// Handles of one name reach one mutex, whichever thread holds them; a
// thread that ends owning it abandons it to the next waiter.
TEST(KernelMutex, NamedMutexAcrossThreads) {
  // The lock files go to a runtime folder of the test's own.
  struct RuntimeFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("cv-sync-test-" + std::to_string(::getpid()));
    testenv::EnvGuard env;
    RuntimeFolder() {
      std::filesystem::create_directories(path);
      env.Set("XDG_RUNTIME_DIR", path.c_str());
    }
    // The folder goes after the handles are closed, because they are declared later and so
    // destroyed earlier. This body also runs before the members are destroyed, so path is still
    // valid.
    ~RuntimeFolder() { std::filesystem::remove_all(path); }
  } runtime;
  std::string name = "Local\\ThreadsTest";
  Handle mine{CreateMutexA(nullptr, TRUE, name.c_str())};
  ASSERT_NE(mine.h, nullptr);
  Handle theirs{OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str())};
  ASSERT_NE(theirs.h, nullptr);
  DWORD whileHeld = 0, afterRelease = 0;
  std::atomic<bool> probed{false}, released{false};
  // The flags fix the order: the thread probes while the mutex is held, and only then does the
  // main thread release it. Without them the first wait could come after the release and succeed.
  std::thread other([&] {
    whileHeld = WaitForSingleObject(theirs.h, 0);
    probed = true;
    while (!released) std::this_thread::yield();
    // The thread ends without releasing what it takes here, which is why the main thread's last
    // wait reports WAIT_ABANDONED.
    afterRelease = WaitForSingleObject(theirs.h, INFINITE);
  });
  while (!probed) std::this_thread::yield();
  EXPECT_TRUE(ReleaseMutex(mine.h));
  released = true;
  other.join();
  EXPECT_EQ(whileHeld, WAIT_TIMEOUT);
  EXPECT_EQ(afterRelease, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mine.h, INFINITE), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mine.h));
}

TEST(KernelMutex, ClosedByAnotherThreadWhileHeld) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  // The closed flag keeps the owner alive and holding the mutex until CloseHandle has returned;
  // otherwise this would test an abandoned mutex instead.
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
  // A manual event stays set after a wait, so a second wait succeeds too. An automatic one is used
  // up by the first wait, so the second times out.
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
    // The automatic event is already unset here, and resetting it must succeed all the same.
    EXPECT_TRUE(ResetEvent(e.h));
    EXPECT_EQ(WaitForSingleObject(e.h, 10), WAIT_TIMEOUT);
  }
  Handle initial{CreateEventA(nullptr, TRUE, TRUE, nullptr)};
  EXPECT_EQ(WaitForSingleObject(initial.h, 0), WAIT_OBJECT_0);
}

TEST(KernelWait, RefusesHandlesThatCannotBeWaitedOn) {
  // No create call gave out this number, so the wait must refuse it as a handle.
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(uintptr_t(0x1234560)), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(ReleaseMutex(nullptr));
  Handle e{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  // This handle is valid but of the wrong kind, so the error is ERROR_INVALID_HANDLE, not
  // ERROR_NOT_OWNER.
  EXPECT_FALSE(ReleaseMutex(e.h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
