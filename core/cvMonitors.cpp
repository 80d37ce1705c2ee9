/*
 * A mutex, a nesting count and an event form a lock that can be re-entered and waited in: a normal
 * entry signals, and a waiter then takes the lock again and re-checks its condition. A worker
 * thread changes the state shared with its clients under that lock, and holds a reference on its
 * monitor until its procedure has ended. A global count of started workers lets the shutdown code
 * poll for them.
 */
#include "core/cvMonitors.h"

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_sync.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvMonitors";
constexpr uint32_t kActivePollMs = 10;
constexpr uint32_t kFinalWaitMs = 10000;

// Counts from a successful StartThread to the monitor's Dispose, so a monitor whose procedure has
// finished still counts while someone holds it.
LONG liveActiveMonitors = 0;

// At finalisation the library waits for the workers still running.
struct MonitorsUnit {
  ~MonitorsUnit() { WaitActiveThreadsDone(kFinalWaitMs); }
};

// Destructors run in reverse order of initialisation, so this wait ends before the log holder with
// priority 104 is destroyed.
__attribute__((init_priority(105))) MonitorsUnit monitorsUnit;

// Leaves the monitor when the guarded block ends, also by an exception.
struct Entered {
  cvMonitors::TMonitor* monitor;
  ~Entered() { monitor->Leave(); }
};

}  // namespace

namespace cvMonitors {

TMonitor::TMonitor() {
  lock_ = New<TSafeCriticalSection>();
  waitLock_ = New<TCriticalSection>();
  changed_ = New<TEvent>();
}

void TMonitor::TakeLock() { lock_->Enter(); }

void TMonitor::ReleaseLock() { lock_->Leave(); }

void TMonitor::Enter() {
  TakeLock();
  // The count changes with the mutex held. A nested entry gives its extra lock back at once, so
  // one ReleaseLock at nesting 0 is enough.
  if (++nesting_ > 1) ReleaseLock();
  changed_->Signal();
}

void TMonitor::EnterQuietly() {
  TakeLock();
  if (++nesting_ > 1) ReleaseLock();
}

void TMonitor::Leave() {
  if (--nesting_ == 0) ReleaseLock();
}

void TMonitor::Wait() {
  waitLock_->Enter();
  // Reset while the mutex is still held: a thread that enters after ReleaseLock signals later than
  // this, so its wake-up is not lost.
  changed_->Reset();
  int32_t saved = nesting_;
  nesting_ = 0;
  ReleaseLock();
  Sleep(0);
  changed_->WaitFor(INFINITE);
  waitLock_->Leave();
  TakeLock();
  nesting_ = saved;
  // Passes the wake-up on, so that another waiter re-checks its condition too.
  changed_->Signal();
}

void TMonitor::SleepUnlocked(uint32_t ms) {
  struct Retake {
    TMonitor* monitor;
    int32_t saved;
    ~Retake() {
      monitor->TakeLock();
      monitor->nesting_ = saved;
      monitor->changed_->Signal();
    }
  } retake{this, nesting_};
  nesting_ = 0;
  ReleaseLock();
  Sleep(ms);
}

void TMonitor::Dispose() {
  cv::Free(lock_);
  cv::Free(waitLock_);
  cv::Free(changed_);
  lock_ = nullptr;
  waitLock_ = nullptr;
  changed_ = nullptr;
  TRefObject::Dispose();
}

}  // namespace cvMonitors

bool TActiveMonitor::StartThread(TProcedure procedure, bool enterFirst) {
  if (!procedure) AssertFailure(u"", kUnit, __LINE__);
  // worker_ stays set after the procedure has ended, so a monitor that has started a worker once
  // refuses a second start.
  if (worker_) return false;
  state_.store(enterFirst ? kStarted : kRunning);
  auto* thread = New<TActiveThread>(std::move(procedure));
  thread->Attach(this);
  if (!thread->Start()) {
    thread->Detach();
    worker_ = nullptr;
    cv::Free(thread);
    // Entering wakes the clients that wait for the worker to start.
    TMonitor::Enter();
    state_.store(kFinished);
    Leave();
    return false;
  }
  InterlockedIncrement(&liveActiveMonitors);
  return true;
}

void TActiveMonitor::Enter() {
  TMonitor::Enter();
  while (state_.load() == kStarted) Wait();
}

TThread* TActiveMonitor::Worker() const { return worker_; }

void TActiveMonitor::Terminate() {
  Enter();
  Entered guard{this};
  terminateRequest_.store(true);
}

void TActiveMonitor::WaitForThread() {
  Enter();
  Entered guard{this};
  while (state_.load() == kRunning) Wait();
}

void TActiveMonitor::Dispose() {
  TMonitor::Dispose();
  if (TActiveThread* worker = worker_) {
    // A linked thread holds a reference, so it must have detached by the last release.
    if (worker->Monitor()) AssertFailure(u"", kUnit, __LINE__);
    worker_ = nullptr;
    cv::Free(worker);
    InterlockedDecrement(&liveActiveMonitors);
  }
}

TActiveThread::TActiveThread(TActiveMonitor::TProcedure procedure) : procedure_(std::move(procedure)) {}

void TActiveThread::Attach(TActiveMonitor* monitor) {
  if (!monitor) AssertFailure(u"", kUnit, __LINE__);
  if (monitor->RefCount() <= 0) AssertFailure(u"", kUnit, __LINE__);
  cv::AddRef(monitor);
  monitor_ = monitor;
  monitor->worker_ = this;
}

void TActiveThread::Detach() {
  TActiveMonitor* monitor = monitor_;
  monitor_ = nullptr;
  cv::Free(monitor);
}

void TActiveThread::Execute() {
  if (!monitor_) return;
  bool entered = false;
  if (monitor_->state_.load() == TActiveMonitor::kStarted) {
    // The overriding Enter would wait for kStarted to end, which this very thread has to bring
    // about.
    monitor_->TMonitor::Enter();
    monitor_->state_.store(TActiveMonitor::kRunning);
    entered = true;
  }
  try {
    procedure_();
  } catch (...) {
    // The worker's procedure ends with its exception; the monitor goes on.
  }
  Finish(entered);
}

void TActiveThread::StartRefused() {
  if (monitor_) Finish(false);
}

void TActiveThread::Finish(bool entered) {
  TActiveMonitor* monitor = monitor_;
  if (!entered) monitor->TMonitor::Enter();
  monitor->state_.store(TActiveMonitor::kFinished);
  monitor_ = nullptr;
  monitor->Leave();
  // This may be the last reference: the monitor's Dispose then frees this thread object too, so no
  // member may be touched afterwards.
  cv::Free(monitor);
}

int32_t ActiveMonitorCount() { return __atomic_load_n(&liveActiveMonitors, __ATOMIC_SEQ_CST); }

int32_t WaitActiveThreadsDone(uint32_t timeoutMs) {
  uint32_t start = ReadMsClock();
  for (;;) {
    int32_t count = ActiveMonitorCount();
    // The unsigned difference survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 it gives 32
    // ms.
    if (count == 0 || ReadMsClock() - start >= timeoutMs) return count;
    Sleep(kActivePollMs);
  }
}

bool TPostBox::PostObject(int32_t code, TRefObject* data) {
  Enter();
  Entered guard{this};
  // Tested inside the monitor, so Close cannot come between the test and Post.
  bool accepted = !closed_ && Post(code, data);
  if (!accepted) cv::Free(data);
  return accepted;
}

void TPostBox::Close() {
  Enter();
  Entered guard{this};
  if (closed_) return;
  // Set before the handler runs, so a post made from it is refused and a nested Close returns at
  // once.
  closed_ = true;
  CloseHandler();
}

}  // namespace cv
