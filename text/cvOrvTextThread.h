// The queue of named image tasks that slide objects hand to a background
// worker: text pictures re-rendered while an older one is shown and drop
// shadows of pictures. A newer task for a key replaces a pending one; a task
// already handed to the worker can only be marked cancelled. Results come
// back to the thread that owns the objects, which collects them.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "core/cvMonitors.h"

namespace cv {

class TImageTask;

// Runs on the worker: fills the task's results from its texts.
using TImageTaskRender = void (*)(void* data, TImageTask* task);
// Runs on the owner's thread for a finished task that was not cancelled.
using TImageTaskComplete = void (*)(void* data, TImageTask* task);

inline constexpr int32_t kTaskPending = 0;
inline constexpr int32_t kTaskDone = 1;
inline constexpr int32_t kTaskCancelled = 2;

class TImageTask : public TRefObject {
 public:
  std::u16string Text;
  std::u16string Extra;
  TImageTaskRender Render;
  void* RenderData;
  std::u16string Key;
  uint8_t Flag;
  // Released with the task.
  TRefObject* Result1;
  TRefObject* Result2;
  // Written under the worker's monitor only.
  int32_t State;
  // Which collector receives the results (a slide's identity); the
  // completion and its data are called there.
  const void* Owner;
  TImageTaskComplete Complete;
  void* CompleteData;
  // Set under the monitor when the worker returned from Render.
  bool Rendered;

 protected:
  void Dispose() override;
};

// The object that owns the queue. Tasks 0..Taken-1 were handed to the
// worker (running, or rendered and waiting for their collector); the
// others are pending.
class TImageTaskWorker : public TActiveMonitor {
 public:
  TImageTaskWorker();

  // TImageTask, one reference each.
  TList* Tasks;
  int32_t Taken;
  bool Stopped;

  // Starts the worker thread that runs the pending tasks in order.
  bool Start();
  // Hands the first pending task to the caller's thread and renders it;
  // false when none is pending. The thread loop is made of these steps;
  // a test drives them itself instead.
  bool RunNextTask();
  // Runs the completions of the rendered tasks of owner that were not
  // cancelled, in queue order, on the calling thread, and drops every
  // rendered task of owner (cancelled ones too). The number completed.
  int32_t CollectFinished(const void* owner);

 protected:
  void Dispose() override;

 private:
  void Run();
};

// Nothing when stopped. A pending task of the same key is removed (and
// released after the monitor is left) and the new one appended; the new
// task (one reference, the queue's) is returned, nil when stopped.
TImageTask* QueueImageTask(TImageTaskWorker* worker, TImageTaskRender render, void* renderData,
                           const std::u16string& key, const std::u16string& text, const std::u16string& extra,
                           uint8_t flag);
// Handed-out tasks of the key are marked cancelled, the first pending one
// is removed. Nothing when stopped or empty.
void CancelImageTask(TImageTaskWorker* worker, const std::u16string& key);
// Asks the worker to end and waits for it at most 500 ms, in waits of
// 100 ms with the monitor free; then every task is freed and no more are
// accepted.
void StopImageTaskQueue(TImageTaskWorker* worker);

inline constexpr uint32_t kStopWaitMs = 500;
inline constexpr uint32_t kStopStepMs = 100;

}  // namespace cv
