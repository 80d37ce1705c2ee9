#include "text/cvOrvTextThread.h"

#include <vector>

#include "core/SysLock.h"

namespace cv {

namespace {

TImageTask* TaskAt(TList* tasks, int32_t index) { return static_cast<TImageTask*>(tasks->GetItem(index)); }

int32_t FirstPendingOf(TImageTaskWorker* worker, const std::u16string& key) {
  for (int32_t i = worker->Taken; i < worker->Tasks->Count(); ++i)
    if (TaskAt(worker->Tasks, i)->Key == key) return i;
  return -1;
}

}  // namespace

void TImageTask::Dispose() {
  cv::Free(Result1);
  cv::Free(Result2);
  Result1 = Result2 = nullptr;
  TRefObject::Dispose();
}

TImageTaskWorker::TImageTaskWorker() { Tasks = New<TList>(); }

void TImageTaskWorker::Dispose() {
  if (Tasks) {
    for (int32_t i = 0; i < Tasks->Count(); ++i) cv::Free(TaskAt(Tasks, i));
    cv::Free(Tasks);
    Tasks = nullptr;
  }
  TActiveMonitor::Dispose();
}

bool TImageTaskWorker::Start() {
  return StartThread([this] { Run(); }, false);
}

void TImageTaskWorker::Run() {
  while (!TerminateRequested()) {
    if (RunNextTask()) continue;
    Enter();
    // Another thread's Enter (a new task, a stop) ends the wait.
    if (!TerminateRequested() && Taken >= Tasks->Count()) Wait();
    Leave();
  }
  Enter();
  Stopped = true;
  Leave();
}

bool TImageTaskWorker::RunNextTask() {
  Enter();
  if (Stopped || Taken >= Tasks->Count()) {
    Leave();
    return false;
  }
  TImageTask* task = TaskAt(Tasks, Taken++);
  // The worker's own reference: a stop may free the list meanwhile.
  task->AddRef();
  const bool cancelled = task->State == kTaskCancelled;
  Leave();
  if (!cancelled && task->Render) task->Render(task->RenderData, task);
  TImageTask* dropped = nullptr;
  Enter();
  task->Rendered = true;
  const int32_t at = Tasks ? Tasks->IndexOf(task) : -1;
  if (at >= 0 && task->State == kTaskCancelled) {
    // Nobody collects a cancelled task.
    Tasks->Delete(at);
    if (at < Taken) --Taken;
    dropped = task;
  } else if (at >= 0 && task->State != kTaskCancelled) {
    task->State = kTaskDone;
  }
  Leave();
  cv::Free(dropped);
  cv::Free(task);
  return true;
}

int32_t TImageTaskWorker::CollectFinished(const void* owner) {
  std::vector<TImageTask*> finished;
  // Called on every update of a slide: taking finished tasks away gives the
  // worker no new task, so it is not woken for it.
  EnterQuietly();
  for (int32_t i = 0; i < Taken && i < Tasks->Count();) {
    TImageTask* task = TaskAt(Tasks, i);
    if (task->Owner == owner && task->Rendered) {
      finished.push_back(task);
      Tasks->Delete(i);
      --Taken;
    } else {
      ++i;
    }
  }
  Leave();
  int32_t completed = 0;
  for (TImageTask* task : finished) {
    // A cancellation may arrive after the list was left: the object that
    // cancels runs on this same thread, so the state is settled by now.
    if (task->State == kTaskDone && task->Complete) {
      task->Complete(task->CompleteData, task);
      ++completed;
    }
    cv::Free(task);
  }
  return completed;
}

TImageTask* QueueImageTask(TImageTaskWorker* worker, TImageTaskRender render, void* renderData,
                           const std::u16string& key, const std::u16string& text, const std::u16string& extra,
                           uint8_t flag, const TImageTaskFill& fill) {
  if (!worker) return nullptr;
  // Made and filled even for a stopped queue, so that what fill hands to
  // the task is released with it.
  TImageTask* task = New<TImageTask>();
  task->Text = text;
  task->Extra = extra;
  task->Render = render;
  task->RenderData = renderData;
  task->Key = key;
  task->Flag = flag;
  if (fill) fill(task);
  TImageTask* replaced = nullptr;
  worker->Enter();
  if (worker->Stopped) {
    worker->Leave();
    cv::Free(task);
    return nullptr;
  }
  const int32_t at = FirstPendingOf(worker, key);
  if (at >= 0) {
    replaced = TaskAt(worker->Tasks, at);
    worker->Tasks->Delete(at);
  }
  worker->Tasks->Add(task);
  worker->Leave();
  cv::Free(replaced);
  return task;
}

void CancelImageTask(TImageTaskWorker* worker, const std::u16string& key) {
  if (!worker) return;
  std::vector<TImageTask*> removed;
  // The worker changes the list and the stop flag under the monitor too.
  worker->Enter();
  if (worker->Stopped || worker->Tasks->Count() == 0) {
    worker->Leave();
    return;
  }
  for (int32_t i = 0; i < worker->Taken && i < worker->Tasks->Count();) {
    TImageTask* task = TaskAt(worker->Tasks, i);
    if (task->Key != key) {
      ++i;
      continue;
    }
    task->State = kTaskCancelled;
    if (task->Rendered) {
      // Rendered and waiting for its collector, which no longer wants it.
      removed.push_back(task);
      worker->Tasks->Delete(i);
      --worker->Taken;
    } else {
      ++i;
    }
  }
  const int32_t at = FirstPendingOf(worker, key);
  if (at >= 0) {
    removed.push_back(TaskAt(worker->Tasks, at));
    worker->Tasks->Delete(at);
  }
  worker->Leave();
  for (TImageTask* task : removed) cv::Free(task);
}

void StopImageTaskQueue(TImageTaskWorker* worker) {
  if (!worker) return;
  worker->Enter();
  worker->Terminate();
  const uint32_t started = static_cast<uint32_t>(GetClockMs());
  while (!worker->Stopped && worker->State() != TActiveMonitor::kIdle &&
         worker->State() != TActiveMonitor::kFinished &&
         static_cast<uint32_t>(GetClockMs()) - started < kStopWaitMs)
    worker->SleepUnlocked(kStopStepMs);
  worker->Stopped = true;
  std::vector<TImageTask*> freed;
  for (int32_t i = 0; i < worker->Tasks->Count(); ++i) freed.push_back(TaskAt(worker->Tasks, i));
  worker->Tasks->Clear();
  worker->Taken = 0;
  worker->Leave();
  for (TImageTask* task : freed) cv::Free(task);
}

}  // namespace cv
