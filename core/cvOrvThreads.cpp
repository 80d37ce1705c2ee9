#include "core/cvOrvThreads.h"

#include <utility>

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvOrvThreads";
// The line of the unit's assertion that the pending list is empty.
constexpr int kPendingNotEmptyLine = 156;
// How long a finished worker is given to leave its thread.
constexpr uint32_t kWorkerExitWaitMs = 3000;

struct Entered {
  cvMonitors::TMonitor* monitor;
  ~Entered() { monitor->Leave(); }
};

// Frees one object whose worker is still finishing, on a thread of its own,
// so that the thread that handed it over does not wait for it.
DWORD LateDisposal(void* object) {
  TKillThread::DisposeObject(static_cast<TRefObject*>(object));
  return 0;
}

bool WorkerStillRuns(TRefObject* object) {
  auto* monitor = dynamic_cast<TActiveMonitor*>(object);
  if (!monitor) return false;
  int32_t state = monitor->State();
  return state == TActiveMonitor::kStarted || state == TActiveMonitor::kRunning;
}

}  // namespace

TOrvThread::TOrvThread() {
  events_ = New<TThreadEventList>();
  events_->SetOnEvent(TThreadEventMethod::Of<&TOrvThread::OnQueuedEvent>(this));
}

bool TOrvThread::Start() {
  bool started = TThread::Start();
  running_.store(started);
  return started;
}

void TOrvThread::Stop() {
  Terminate();
  WaitFor();
}

void TOrvThread::Terminate() {
  if (events_) events_->Close();
  TThread::Terminate();
}

TRefObject* TOrvThread::HandleEvent(TRefObject*, uint32_t, TRefObject* data) { return data; }

void TOrvThread::AfterRun() { running_.store(false); }

void TOrvThread::Execute() {
  BeforeRun();
  while (!Terminated()) Step();
  AfterRun();
}

void TOrvThread::OnQueuedEvent(TRefObject* sender, uint32_t id, TRefObject* data, bool&) {
  HandleEvent(sender, id, data);
}

void TOrvThread::ReleaseThreadObjects() {
  cv::Free(std::exchange(events_, nullptr));
  TThread::ReleaseThreadObjects();
}

TKillThread::TKillThread() {
  pending_ = New<TList>();
  StartThread([this] { Run(); }, false);
}

void TKillThread::Add(TRefObject* object) {
  if (!object) return;
  bool disposeNow = false;
  {
    Enter();
    Entered guard{this};
    if (TerminateRequested() && workerLeft_) {
      disposeNow = true;
    } else {
      // Before the worker has left it still empties the list, also after
      // termination was requested.
      pending_->Insert(0, object);
    }
  }
  if (!disposeNow) return;
  if (!WorkerStillRuns(object)) {
    DisposeObject(object);
    return;
  }
  static_cast<TActiveMonitor*>(object)->Terminate();
  HANDLE disposer = CreateThread(nullptr, 0, &LateDisposal, object, 0, nullptr);
  if (disposer) {
    CloseHandle(disposer);
    return;
  }
  // No thread to spare: the object is freed here after all.
  DisposeObject(object);
}

void TKillThread::DisposeObject(TRefObject* object) {
  if (!object) return;
  if (auto* monitor = dynamic_cast<TActiveMonitor*>(object)) {
    monitor->WaitForThread();
    // The worker lets go of its share of the monitor on its way out. Once
    // its thread has ended this release is the last, so the object is
    // disposed here and not later on the worker's thread, after its owner
    // took it for gone.
    if (TThread* worker = monitor->Worker()) worker->WaitForMs(kWorkerExitWaitMs);
  }
  object->Free();
}

void TKillThread::Run() {
  for (;;) {
    TRefObject* item = nullptr;
    {
      Enter();
      Entered guard{this};
      while (!TerminateRequested() && pending_->Count() == 0) Wait();
      if (pending_->Count() > 0) {
        item = static_cast<TRefObject*>(pending_->Extract(pending_->Count() - 1));
      } else {
        workerLeft_ = true;
        return;
      }
    }
    DisposeObject(item);
  }
}

void TKillThread::Dispose() {
  if (pending_ && pending_->Count() != 0) AssertFailure(u"", kUnit, kPendingNotEmptyLine);
  cv::Free(std::exchange(pending_, nullptr));
  TActiveMonitor::Dispose();
}

}  // namespace cv
