/*
 * Runs a start handler once and then a tick handler on a worker thread, woken by its period or a
 * notify event and ended by a stop event. The thread is created suspended, so nothing runs until
 * Resume, and Dispose signals the stop and waits for the thread to end before it closes the
 * handles. In stepped mode no thread is made: the object enters a shared list, and
 * StepDSEventThreads runs its handlers on the caller's thread. DirectSound's entry point is looked
 * up once, during static initialisation.
 */
#include "media/winDSEventThread.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/cvLog.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_modules.h"
#include "winport/kernel32/kernel32_sync.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr const char16_t* kLeftRunningText =
    u"TDSEventThread: the fill thread did not stop in time; waiting for it to end";

std::atomic<bool> steppedMode{false};

struct SteppedThreads {
  std::recursive_mutex lock;
  std::vector<TDSEventThread*> threads;
};

SteppedThreads& Stepped() {
  // Never deleted, so the lock and the list are still there for an object disposed during static
  // destruction.
  static auto* stepped = new SteppedThreads;
  return *stepped;
}

// The library stays loaded from the unit's start to its end.
class DirectSoundLibrary {
 public:
  DirectSoundLibrary() {
    module_ = LoadLibraryA("dsound.dll");
    if (module_) create_ = reinterpret_cast<TDirectSoundCreate8>(GetProcAddress(module_, "DirectSoundCreate8"));
  }
  ~DirectSoundLibrary() {
    if (module_) FreeLibrary(module_);
  }
  TDirectSoundCreate8 Create() const { return create_; }

 private:
  HMODULE module_ = nullptr;
  TDirectSoundCreate8 create_ = nullptr;
};

const DirectSoundLibrary directSoundLibrary;

}  // namespace

TDirectSoundCreate8 GetDirectSoundCreate8() { return directSoundLibrary.Create(); }

void SetDSEventThreadsStepped(bool stepped) { steppedMode.store(stepped); }

void StepDSEventThreads() {
  SteppedThreads& stepped = Stepped();
  // Held while stepping: a thread being destroyed elsewhere waits here, so
  // no step runs on a thread that is gone.
  std::lock_guard<std::recursive_mutex> guard(stepped.lock);
  // A step may create or dispose stepped threads, which the recursive lock lets it do from here.
  // The loop therefore walks a copy and looks each pointer up in the live list before using it.
  std::vector<TDSEventThread*> now = stepped.threads;
  for (TDSEventThread* thread : now)
    if (std::find(stepped.threads.begin(), stepped.threads.end(), thread) != stepped.threads.end()) thread->Step();
}

TDSEventThread::TDSEventThread(const TDSEventMethod& onStart, const TDSEventMethod& onTick, uint32_t periodMs)
    : onTick_(onTick), onStart_(onStart), periodMs_(periodMs), stepped_(steppedMode.load()) {
  // Both events reset themselves when a wait takes them, so several Notify calls before the next
  // wait give one tick.
  stopEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  notifyEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (stepped_) {
    std::lock_guard<std::recursive_mutex> guard(Stepped().lock);
    Stepped().threads.push_back(this);
    return;
  }
  thread_ = CreateThread(nullptr, 0, &TDSEventThread::ThreadProc, this, CREATE_SUSPENDED, &threadId_);
}

void TDSEventThread::Resume() {
  if (thread_) ResumeThread(thread_);
}

void TDSEventThread::Notify() { SetEvent(notifyEvent_); }

void TDSEventThread::Step() {
  // Without a start handler the first step goes straight on to a tick.
  if (!started_) {
    started_ = true;
    if (onStart_.Assigned()) {
      onStart_();
      return;
    }
  }
  if (onTick_.Assigned()) onTick_();
}

DWORD TDSEventThread::ThreadProc(LPVOID parameter) {
  auto* self = static_cast<TDSEventThread*>(parameter);
  if (self->onStart_.Assigned()) self->onStart_();
  HANDLE events[2] = {self->stopEvent_, self->notifyEvent_};
  for (;;) {
    // When both events are set the lowest index is reported, so a stop wins over a notify. A
    // time-out matches neither break case and ticks just as a notify does.
    DWORD r = WaitForMultipleObjects(2, events, FALSE, self->periodMs_);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    if (self->onTick_.Assigned()) self->onTick_();
  }
  return 0;
}

void TDSEventThread::Dispose() {
  if (stepped_) {
    std::lock_guard<std::recursive_mutex> guard(Stepped().lock);
    std::erase(Stepped().threads, this);
  }
  if (thread_) {
    SetEvent(stopEvent_);
    // A thread made but never resumed must run to see the stop.
    ResumeThread(thread_);
    if (WaitForSingleObject(thread_, kStopWaitMs) != WAIT_OBJECT_0) {
      GetCurrentLog()->AddLine(kLeftRunningText);
      WaitForSingleObject(thread_, INFINITE);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (stopEvent_) CloseHandle(stopEvent_);
  if (notifyEvent_) CloseHandle(notifyEvent_);
  stopEvent_ = notifyEvent_ = nullptr;
  TRefObject::Dispose();
}

}  // namespace cv
