#include "core/cxThreads2.h"

#include <exception>

#include "core/cvLog.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_sync.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

struct ThreadsUnit {
  DWORD mainThreadId = GetCurrentThreadId();
};

__attribute__((init_priority(103))) ThreadsUnit threadsUnit;

}  // namespace

const char16_t* const kThreadLeftRunningText = u"TThread.Kill: the thread did not stop in time and is left running";

bool IsMainThread() { return GetCurrentThreadId() == threadsUnit.mainThreadId; }

TThread::TThread() {}

bool TThread::Start() {
  if (IsRunning() || SysLockShutdownBegun()) return false;
  TMutex* mutex = New<TMutex>();
  cv::Free(runningMutex_);
  runningMutex_ = mutex;
  if (handle_) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  terminated_.store(false);
  cv::Free(startedEvent_);
  startedEvent_ = New<TEvent>();
  killed_.store(false);
  threadId_.store(0);
  runState_.store(kRunning);
  handle_ = CreateThread(nullptr, 0, &TThread::ThreadProc, this, 0, nullptr);
  if (handle_) return true;
  // Without a thread nothing will ever take the mutex or signal the event:
  // drop both so that the thread counts as never started.
  runState_.store(kIdle);
  CloseThreadObjects();
  return false;
}

void TThread::Terminate() { terminated_.store(true); }

bool TThread::IsRunning() {
  if (!runningMutex_) return false;
  bool abandoned = false;
  if (runningMutex_->WaitFor(0, abandoned)) {
    runningMutex_->ReleaseOwnership();
    return true;
  }
  return !abandoned;
}

bool TThread::WaitForMs(uint32_t ms) {
  if (startedEvent_ && !startedEvent_->WaitFor(ms)) return false;
  if (!runningMutex_) return true;
  bool abandoned = false;
  bool acquired = runningMutex_->WaitFor(ms, abandoned);
  return acquired || abandoned;
}

bool TThread::WaitFor() { return WaitForMs(INFINITE); }

void TThread::Kill() {
  if (!IsRunning()) return;
  killed_.store(true);
  GetCurrentLog()->AddLine(kThreadLeftRunningText);
}

int TThread::GetPriority() { return GetThreadPriority(handle_); }

bool TThread::SetPriority(int priority) { return SetThreadPriority(handle_, priority) != FALSE; }

void TThread::Dispose() {
  // Released by its own thread (the last owner let go there): the thread
  // is still in its procedure and frees the object when it returns.
  if (runState_.load() == kRunning && threadId_.load() == GetCurrentThreadId()) {
    DeferFree();
    runState_.store(kLeftRunning);
    TRefObject::Dispose();
    return;
  }
  Terminate();
  if (!WaitForMs(kStopTimeoutMs)) Kill();
  if (killed_.load()) {
    // The thread may still use the object: it frees it when it ends.
    DeferFree();
    int32_t expected = kRunning;
    if (runState_.compare_exchange_strong(expected, kLeftRunning)) {
      TRefObject::Dispose();
      return;
    }
    FinishDeferredFree();
  }
  ReleaseThreadObjects();
  CloseThreadObjects();
  TRefObject::Dispose();
}

void TThread::CloseThreadObjects() {
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
  cv::Free(runningMutex_);
  runningMutex_ = nullptr;
  cv::Free(startedEvent_);
  startedEvent_ = nullptr;
}

void TThread::FinishLeftRunning() {
  ReleaseThreadObjects();
  CloseThreadObjects();
  FinishDeferredFree();
}

DWORD TThread::ThreadProc(void* parameter) {
  auto* self = static_cast<TThread*>(parameter);
  self->threadId_.store(GetCurrentThreadId());
  DWORD exitCode = 0;
  if (!EnterThreadCom()) {
    // Shutdown began before the thread got going: nothing runs, but the
    // handshake completes, so the thread counts as ended once it exits
    // and nobody waits for a start that never comes.
    self->runningMutex_->Acquire();
    self->startedEvent_->Signal();
    self->StartRefused();
  } else {
    exitCode = 1;
    try {
      if (!self->runningMutex_->Acquire()) throw EMutexTakeOwnershipError();
      self->startedEvent_->Signal();
      self->Execute();
      exitCode = 0;
    } catch (const std::exception& e) {
      ShowExceptionMessage(e, CurrentExceptionAddress());
    } catch (...) {
      ShowExceptionMessage(std::bad_exception(), nullptr);
    }
    LeaveThreadCom();
  }
  // The running mutex stays held: the thread's exit marks it abandoned,
  // which tells every waiter that the thread has ended.
  if (self->runState_.exchange(kEnded) == kLeftRunning) self->FinishLeftRunning();
  return exitCode;
}

}  // namespace cv
