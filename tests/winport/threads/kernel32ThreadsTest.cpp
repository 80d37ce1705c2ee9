/*
 * Checks the life of a thread from suspended start to exit code, its priority, and the process's
 * priority class and system facts. The thread tests run one small function that records its run in
 * a structure on the test's stack, so each test must see the run finished before it returns.
 */
#include "winport/kernel32/kernel32_threads.h"

#include <gtest/gtest.h>

#include <atomic>

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_sync.h"

namespace {

struct Shared {
  std::atomic<int> runs{0};
  std::atomic<DWORD> id{0};
};

DWORD CountRun(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  s->id = GetCurrentThreadId();
  // The last touch of the structure: once a test sees the count, the id is stored and the
  // structure may go.
  ++s->runs;
  return 42;
}

TEST(KernelThread, SuspendedStartRunsOnResumeAndSignalsItsEnd) {
  Shared s;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, CountRun, &s, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  // The timeout shows the thread has not ended, and the zero count after it that its function has
  // not run.
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_EQ(s.runs.load(), 0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // ResumeThread gives the suspend count from before the call: 1 here, and 0 below, when the
  // thread has ended.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(s.runs.load(), 1);
  EXPECT_EQ(s.id.load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(ResumeThread(t), 0u);
  EXPECT_TRUE(CloseHandle(t));
}

TEST(KernelThread, HandleMayBeClosedWhileTheThreadRuns) {
  Shared s;
  HANDLE t = CreateThread(nullptr, 128 * 1024, CountRun, &s, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // With the handle gone there is nothing to wait on, so the loop below watches the count instead.
  EXPECT_TRUE(CloseHandle(t));
  while (s.runs.load() == 0) Sleep(1);
}

TEST(KernelThread, PrioritiesAreKept) {
  Shared s;
  HANDLE t = CreateThread(nullptr, 0, CountRun, &s, CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_LOWEST);
  EXPECT_FALSE(SetThreadPriority(t, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ResumeThread(t);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
}

TEST(KernelProcess, PriorityClassAndSystemInfo) {
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), HIGH_PRIORITY_CLASS);
  // The class belongs to the whole process, so it is put back for the tests that follow.
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 3));
  EXPECT_FALSE(SetPriorityClass(nullptr, NORMAL_PRIORITY_CLASS));

  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_GE(info.dwPageSize, 4096u);
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
}

}  // namespace
