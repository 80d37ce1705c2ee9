/*
 * Runs Win32-style threads on detached pthreads, keeps a priority class for the process and
 * reports basic system facts. CreateThread starts a pthread that enters ThreadObject::Run, which
 * publishes its kernel id, waits there while suspended and then calls the given routine. The
 * thread functions that take a handle reach the same object through WithHandle. Its changing state
 * is guarded by lock_, and changed_ announces the id, the resume and the end. The priority class
 * functions accept only the pseudo handle that GetCurrentProcess returns.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "winport/internal/thread_id.h"
#include "winport/internal/waitable.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_sync.h"
#include "winport/kernel32/kernel32_threads.h"

namespace winport {

namespace {

// All bits set, a marker value that is compared and never looked up as a handle.
constexpr uintptr_t kCurrentProcessPseudoHandle = ~uintptr_t(0);
constexpr size_t kMinimumStack = 64 * 1024;

// A lower nice value means more processor time, so the signs run opposite to the Win32 order.
// THREAD_PRIORITY_NORMAL takes the default branch.
int NiceOfPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -15;
    default:
      return 0;
  }
}

// SetThreadPriority asks this first, so an unknown value is refused instead of silently becoming
// nice 0 in NiceOfPriority.
bool IsKnownPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

class ThreadObject : public Waitable {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE routine, LPVOID parameter, bool suspended)
      : routine_(routine), parameter_(parameter), suspended_(suspended) {}

  DWORD Wait(DWORD milliseconds) override {
    // ended_ is never cleared, so once the thread has finished, later waits succeed too.
    std::unique_lock<std::mutex> guard(lock_);
    return WaitFor(changed_, guard, milliseconds, [this] { return ended_; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  // On the new thread: makes its id known, waits while suspended, runs the
  // routine, then signals the end.
  void Run() {
    {
      std::unique_lock<std::mutex> guard(lock_);
      // The id is published before the wait for Resume. Otherwise Id, and with it a CreateThread
      // that asks for the id, would block for as long as the thread is suspended.
      tid_ = static_cast<pid_t>(CurrentThreadId());
      ApplyPriority();
      changed_.notify_all();
      changed_.wait(guard, [this] { return !suspended_; });
    }
    // The routine runs without the lock, so other threads can still query the object or change its
    // priority meanwhile.
    DWORD code = routine_(parameter_);
    PassOnThreadEnd();
    {
      // The code is stored together with ended_ under one lock, so whoever sees the end also sees
      // the final code. PassOnThreadEnd has returned by then.
      std::lock_guard<std::mutex> guard(lock_);
      exitCode_ = code;
      ended_ = true;
      changed_.notify_all();
    }
    // Comes after the lock is released and ended_ is set, so a waiter woken by it can take the
    // lock and find the thread ended.
    NotifyWaitStateChanged();
  }

  DWORD Resume() {
    std::lock_guard<std::mutex> guard(lock_);
    // Suspension is a flag, not a count: the first call on a suspended thread returns 1, the next
    // one 0.
    DWORD before = suspended_ ? 1 : 0;
    suspended_ = false;
    changed_.notify_all();
    return before;
  }

  DWORD Id() {
    std::unique_lock<std::mutex> guard(lock_);
    // Blocks until the new thread has reached Run; 0 stands for an id not yet known.
    changed_.wait(guard, [this] { return tid_ != 0; });
    return static_cast<DWORD>(tid_);
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> guard(lock_);
    return ended_ ? exitCode_ : STILL_ACTIVE;
  }

  int Priority() {
    std::lock_guard<std::mutex> guard(lock_);
    return priority_;
  }

  void SetPriority(int priority) {
    std::lock_guard<std::mutex> guard(lock_);
    priority_ = priority;
    ApplyPriority();
  }

 private:
  // Called under the lock. Before the thread runs its id is not known yet;
  // Run applies the priority then. Raising needs privileges that a user
  // process lacks, so a refusal leaves the scheduler as it was.
  void ApplyPriority() {
    // With PRIO_PROCESS and a thread's kernel id, Linux changes that one thread. Run needs the
    // same lock to set ended_, so the id still belongs to this thread during the call; after the
    // end the kernel may give the number to another.
    if (tid_ != 0 && !ended_) setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), NiceOfPriority(priority_));
  }

  std::mutex lock_;
  std::condition_variable changed_;
  LPTHREAD_START_ROUTINE routine_;
  LPVOID parameter_;
  bool suspended_;
  bool ended_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  int priority_ = THREAD_PRIORITY_NORMAL;
  pid_t tid_ = 0;
};

void* ThreadMain(void* arg) {
  // The thread keeps its object alive until it has ended, even when its
  // handle was closed at once.
  std::unique_ptr<std::shared_ptr<ThreadObject>> self(static_cast<std::shared_ptr<ThreadObject>*>(arg));
  (*self)->Run();
  return nullptr;
}

// SetPriorityClass only records the value here for GetPriorityClass to return; the nice values of
// threads do not depend on it.
std::atomic<DWORD> processPriorityClass{NORMAL_PRIORITY_CLASS};

bool IsCurrentProcess(HANDLE process) { return reinterpret_cast<uintptr_t>(process) == kCurrentProcessPseudoHandle; }

bool IsKnownPriorityClass(DWORD priorityClass) {
  switch (priorityClass) {
    case NORMAL_PRIORITY_CLASS:
    case IDLE_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
      return true;
    default:
      return false;
  }
}

}  // namespace

}  // namespace winport

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId) {
  if (!startAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<winport::ThreadObject>(startAddress, parameter, creationFlags & CREATE_SUSPENDED);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins these threads. Their end is reported through the object, and the system frees the
  // pthread's resources by itself.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A size of 0 keeps the pthread default; a small request such as 4096 is raised to 65536.
  if (stackSize) pthread_attr_setstacksize(&attr, std::max(stackSize, winport::kMinimumStack));
  // This heap copy is the new thread's own reference. ThreadMain takes it over and frees it, so it
  // is deleted here only when no thread was started.
  auto* arg = new std::shared_ptr<winport::ThreadObject>(thread);
  pthread_t id;
  int r = pthread_create(&id, &attr, winport::ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete arg;
    SetLastError(r == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Waits for the new thread to publish its id, which it does even when created suspended.
  if (threadId) *threadId = thread->Id();
  SetLastError(ERROR_SUCCESS);
  return winport::RegisterHandle(std::move(thread));
}

DWORD ResumeThread(HANDLE thread) {
  // 0xFFFFFFFF cannot be confused with a result of Resume, which is 0 or 1.
  return winport::WithHandle<winport::ThreadObject>(thread, DWORD(0xFFFFFFFFu), [](winport::ThreadObject& t) { return t.Resume(); });
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A thread that has not ended gives STILL_ACTIVE and the call still returns TRUE, so success
  // does not mean that the thread is finished.
  return winport::WithHandle<winport::ThreadObject>(thread, FALSE, [exitCode](winport::ThreadObject& t) {
    *exitCode = t.ExitCode();
    return TRUE;
  });
}

// The kernel's number, asked once per thread: the system asks for it on
// every lock it takes.
DWORD GetCurrentThreadId() { return winport::CurrentThreadId(); }

int GetThreadPriority(HANDLE thread) {
  return winport::WithHandle<winport::ThreadObject>(thread, THREAD_PRIORITY_ERROR_RETURN,
                    [](winport::ThreadObject& t) { return t.Priority(); });
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (!winport::IsKnownPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return winport::WithHandle<winport::ThreadObject>(thread, FALSE, [priority](winport::ThreadObject& t) {
    t.SetPriority(priority);
    return TRUE;
  });
}

void Sleep(DWORD milliseconds) {
  // Zero gives other ready threads a turn without a timed sleep.
  if (milliseconds == 0)
    sched_yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(winport::kCurrentProcessPseudoHandle); }

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  if (!winport::IsCurrentProcess(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!winport::IsKnownPriorityClass(priorityClass)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  winport::processPriorityClass.store(priorityClass);
  return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
  if (!winport::IsCurrentProcess(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return winport::processPriorityClass.load();
}

void GetSystemInfo(SYSTEM_INFO* info) {
  *info = SYSTEM_INFO{};
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  long page = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when it cannot tell; the count then becomes 0, and the mask below becomes 0
  // with it.
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 0;
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwAllocationGranularity = 65536;
  // One bit for each processor: 8 processors give (1 << 8) - 1 = 0xFF. A count that reaches the
  // width of the mask is handled apart, because shifting by the full width is undefined.
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= sizeof(DWORD_PTR) * 8 ? ~DWORD_PTR(0)
                                                          : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
}
