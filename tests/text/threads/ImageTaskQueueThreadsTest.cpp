// The image-task queue with its worker thread: two owner threads queue,
// replace and cancel tasks of their own keys while the worker renders, and
// each collects only its own results; nothing completes after its key was
// cancelled, and a stop with tasks in flight leaves nothing behind.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/SysLock.h"
#include "text/cvOrvTextThread.h"

namespace cv {
namespace {

struct TOwner {
  int id = 0;
  // Touched by the owner's thread only: completions run there.
  int completed = 0;
  int completedAfterCancel = 0;
  bool cancelled = false;
};

std::atomic<int> renders{0};

void Render(void*, TImageTask* task) {
  renders.fetch_add(1);
  task->Result1 = New<TRefObject>();
}

void Complete(void* data, TImageTask* task) {
  auto* owner = static_cast<TOwner*>(data);
  ++owner->completed;
  if (owner->cancelled && task->Key.rfind(u"drop", 0) == 0) ++owner->completedAfterCancel;
}

void Drive(TImageTaskWorker* worker, TOwner* owner) {
  const std::u16string keep = u"keep#" + std::u16string(1, char16_t(u'0' + owner->id));
  const std::u16string drop = u"drop#" + std::u16string(1, char16_t(u'0' + owner->id));
  for (int i = 0; i < 400; ++i) {
    for (const std::u16string* key : {&keep, &drop}) {
      // Once cancelled, the dropped key is never asked again.
      if (key == &drop && owner->cancelled) continue;
      TImageTask* task = QueueImageTask(worker, Render, nullptr, *key, u"", u"", 0);
      if (!task) continue;
      worker->Enter();
      task->Owner = owner;
      task->Complete = Complete;
      task->CompleteData = owner;
      worker->Leave();
    }
    if (i == 200) {
      CancelImageTask(worker, drop);
      owner->cancelled = true;
    }
    worker->CollectFinished(owner);
  }
  // Until the worker has rendered what is left of this owner's keys.
  for (int spins = 0; spins < 2000; ++spins) {
    worker->CollectFinished(owner);
    worker->Enter();
    bool left = false;
    for (int32_t i = 0; i < worker->Tasks->Count(); ++i)
      if (static_cast<TImageTask*>(worker->Tasks->GetItem(i))->Owner == owner ||
          static_cast<TImageTask*>(worker->Tasks->GetItem(i))->Owner == nullptr)
        left = true;
    worker->Leave();
    if (!left) break;
    SleepMs(1);
  }
}

TEST(ImageTaskQueueThreads, OwnersQueueCancelAndCollectWhileTheWorkerRenders) {
  TRef<TImageTaskWorker> worker = TRef<TImageTaskWorker>::Adopt(New<TImageTaskWorker>());
  ASSERT_TRUE(worker->Start());
  TOwner a, b;
  a.id = 1;
  b.id = 2;
  std::thread other(Drive, worker.Get(), &b);
  Drive(worker.Get(), &a);
  other.join();
  EXPECT_GT(a.completed, 0);
  EXPECT_GT(b.completed, 0);
  EXPECT_EQ(a.completedAfterCancel, 0);
  EXPECT_EQ(b.completedAfterCancel, 0);
  EXPECT_GT(renders.load(), 0);
  // Some more in flight when the queue stops.
  for (int i = 0; i < 50; ++i) QueueImageTask(worker.Get(), Render, nullptr, u"late" + std::u16string(1, char16_t(u'a' + i % 26)), u"", u"", 0);
  StopImageTaskQueue(worker.Get());
  worker->WaitForThread();
  EXPECT_TRUE(worker->Stopped);
  EXPECT_EQ(worker->Tasks->Count(), 0);
}

}  // namespace
}  // namespace cv
