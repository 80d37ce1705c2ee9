// The image-task queue stepped by the test instead of its thread: newer
// tasks replace pending ones of their key, cancelled tasks never complete,
// results reach only their own collector, a stopped queue takes nothing and
// a stop gives up on a worker that does not end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/SysLock.h"
#include "text/cvOrvTextThread.h"

namespace cv {
namespace {

// Keeps renders and completions apart, each in the order they happened, so a task that was drawn
// but never delivered shows up.
struct TLog {
  std::vector<std::u16string> rendered;
  std::vector<std::u16string> completed;
};

void RenderInto(void* data, TImageTask* task) { static_cast<TLog*>(data)->rendered.push_back(task->Text); }

void CompleteInto(void* data, TImageTask* task) { static_cast<TLog*>(data)->completed.push_back(task->Text); }

// Owner and completion are filled in after the task is queued, which works because these tests run
// tasks themselves and no thread can take one in between. A stopped queue gives null, which is
// passed on.
TImageTask* Queue(TImageTaskWorker* worker, TLog& log, const std::u16string& key, const std::u16string& text,
                  const void* owner) {
  TImageTask* task = QueueImageTask(worker, RenderInto, &log, key, text, u"", 0);
  if (task) {
    task->Owner = owner;
    task->Complete = CompleteInto;
    task->CompleteData = &log;
  }
  return task;
}

// Release answers the count that is left, so adding a reference and dropping it again reads the
// count without changing it.
int32_t Released(TImageTask* task) {
  task->AddRef();
  return int32_t(task->Release());
}

TEST(ImageTaskQueue, ANewerTaskReplacesThePendingOneOfItsKey) {
  TRef<TImageTaskWorker> worker = TRef<TImageTaskWorker>::Adopt(New<TImageTaskWorker>());
  TLog log;
  const int owner = 0;
  TImageTask* first = Queue(worker.Get(), log, u"a", u"first", &owner);
  // This extra reference keeps the task valid after the queue lets go of it, so its count can
  // still be read.
  first->AddRef();
  Queue(worker.Get(), log, u"b", u"other", &owner);
  Queue(worker.Get(), log, u"a", u"second", &owner);
  EXPECT_EQ(worker->Tasks->Count(), 2);
  EXPECT_EQ(Released(first), 1) << "the replaced task was released by the queue";
  first->Free();
  while (worker->RunNextTask()) {
  }
  // The replacement does not inherit the old place: "second" runs after "other", although key "a"
  // was queued first.
  EXPECT_EQ(log.rendered, (std::vector<std::u16string>{u"other", u"second"}));
  EXPECT_EQ(worker->CollectFinished(&owner), 2);
  EXPECT_EQ(log.completed, (std::vector<std::u16string>{u"other", u"second"}));
  EXPECT_EQ(worker->Tasks->Count(), 0);
  EXPECT_EQ(worker->Taken, 0);
}

// A render that cancels its own key while it runs, as an object disposed on
// another thread would.
struct TCancelWhileRunning {
  TImageTaskWorker* worker;
  TLog log;
};

void RenderAndCancel(void* data, TImageTask* task) {
  auto* c = static_cast<TCancelWhileRunning*>(data);
  c->log.rendered.push_back(task->Text);
  if (task->Text == u"running") {
    // A running task is not replaced by a newer one of its key, so for a moment the queue holds
    // both. Cancelling then marks the first and removes the second, which leaves a count of 1.
    TImageTask* pending = QueueImageTask(c->worker, RenderInto, &c->log, task->Key, u"pending", u"", 0);
    ASSERT_NE(pending, nullptr);
    CancelImageTask(c->worker, task->Key);
    EXPECT_EQ(task->State, kTaskCancelled) << "the running task is marked";
    EXPECT_EQ(c->worker->Tasks->Count(), 1) << "the pending task of the key is gone";
  }
}

TEST(ImageTaskQueue, CancellingMarksTheRunningTaskAndRemovesThePendingOne) {
  TRef<TImageTaskWorker> worker = TRef<TImageTaskWorker>::Adopt(New<TImageTaskWorker>());
  TCancelWhileRunning c{worker.Get(), {}};
  const int owner = 0;
  TImageTask* task = QueueImageTask(worker.Get(), RenderAndCancel, &c, u"k", u"running", u"", 0);
  task->Owner = &owner;
  task->Complete = CompleteInto;
  task->CompleteData = &c.log;
  EXPECT_TRUE(worker->RunNextTask());
  // The pending task was removed, so "pending" must never reach the render log.
  EXPECT_FALSE(worker->RunNextTask()) << "nothing else is pending";
  EXPECT_EQ(worker->Tasks->Count(), 0) << "a cancelled task is dropped when its render returns";
  EXPECT_EQ(worker->CollectFinished(&owner), 0);
  EXPECT_TRUE(c.log.completed.empty());
  EXPECT_EQ(c.log.rendered, std::vector<std::u16string>{u"running"});
}

TEST(ImageTaskQueue, RenderedTasksGoToTheirOwnCollectorOnly) {
  TRef<TImageTaskWorker> worker = TRef<TImageTaskWorker>::Adopt(New<TImageTaskWorker>());
  TLog log;
  // Both values are 0, so only the addresses can tell the owners apart.
  const int slideA = 0, slideB = 0;
  Queue(worker.Get(), log, u"x#1", u"a", &slideA);
  Queue(worker.Get(), log, u"x#2", u"b", &slideB);
  Queue(worker.Get(), log, u"y#1", u"c", &slideA);
  while (worker->RunNextTask()) {
  }
  // This task is already rendered but not yet collected, so the cancel has to reach finished
  // results as well.
  CancelImageTask(worker.Get(), u"y#1");
  EXPECT_EQ(worker->CollectFinished(&slideB), 1);
  EXPECT_EQ(log.completed, std::vector<std::u16string>{u"b"});
  EXPECT_EQ(worker->CollectFinished(&slideA), 1) << "the cancelled result is dropped, not completed";
  EXPECT_EQ(log.completed, (std::vector<std::u16string>{u"b", u"a"}));
  EXPECT_EQ(worker->Tasks->Count(), 0);
}

TEST(ImageTaskQueue, AStoppedQueueTakesNothing) {
  TRef<TImageTaskWorker> worker = TRef<TImageTaskWorker>::Adopt(New<TImageTaskWorker>());
  TLog log;
  const int owner = 0;
  Queue(worker.Get(), log, u"a", u"queued", &owner);
  StopImageTaskQueue(worker.Get());
  EXPECT_TRUE(worker->Stopped);
  EXPECT_EQ(worker->Tasks->Count(), 0) << "every task is freed";
  EXPECT_EQ(Queue(worker.Get(), log, u"a", u"late", &owner), nullptr);
  EXPECT_FALSE(worker->RunNextTask());
  // Cancelling a key on a stopped, empty queue must simply do nothing.
  CancelImageTask(worker.Get(), u"a");
  EXPECT_TRUE(log.rendered.empty());
}

// The stop's clock advances 100 ms per reading, so its wait ends after five
// readings whatever the worker does.
uint32_t steppedClock = 0;
uint32_t SteppedClock() { return steppedClock += 100; }

struct TStuck {
  // Both flags are shared between the test and the worker's thread, hence atomic.
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
};

// Tells the test that the render has begun, then holds the worker until it is let go.
void RenderStuck(void* data, TImageTask*) {
  auto* s = static_cast<TStuck*>(data);
  s->entered = true;
  while (!s->release) SleepMs(1);
}

TEST(ImageTaskQueue, AStopGivesUpOnAWorkerThatDoesNotEnd) {
  TStuck stuck;
  TRef<TImageTaskWorker> worker = TRef<TImageTaskWorker>::Adopt(New<TImageTaskWorker>());
  // Here a real thread runs the tasks; the other tests step the queue by hand.
  ASSERT_TRUE(worker->Start());
  QueueImageTask(worker.Get(), RenderStuck, &stuck, u"k", u"", u"", 0);
  while (!stuck.entered) SleepMs(1);
  // Set only once the render is known to be running, and taken out straight after the stop, so
  // that no other wait uses this clock.
  SetMsClockSource(SteppedClock);
  StopImageTaskQueue(worker.Get());
  SetMsClockSource(nullptr);
  EXPECT_TRUE(worker->Stopped);
  // The list is emptied even though the render is still busy with its task.
  EXPECT_EQ(worker->Tasks->Count(), 0);
  stuck.release = true;
  // The worker still reads stuck, which lives on this stack, so the test must release it and wait
  // for the thread before returning.
  worker->WaitForThread();
  EXPECT_EQ(worker->Taken, 0);
}

}  // namespace
}  // namespace cv
