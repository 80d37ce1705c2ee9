/*
 * Runs a background thread that holds music channels until they expire and then reports them to
 * their owners as finished. AddInstance queues a message and signals an event; the thread's loop
 * dispatches the queue into HandleMessage, which fills the instance list, and then checks the list
 * periodically. That list is made, used and freed during Execute, so it has no lock. Shutdown
 * sends a quit message through the same queue, behind the additions already posted.
 */
#include "media/ChannelKiller.h"

#include "core/cvLog.h"
#include "media/MusicChannel.h"
#include "media/MusicClasses.h"
#include "media/MusicTypes.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr const char16_t* kUnfinishedAtQuitText =
    u"TChannelKiller: instances were still waiting at quit; they are finished now";

// The killer is shut down before it is freed, and the lock goes last because GetChannelKiller
// takes it.
struct ChannelKillerUnit {
  ChannelKillerUnit() : lock(New<TSafeCriticalSection>()) {}
  ~ChannelKillerUnit() {
    if (killer) {
      killer->Shutdown();
      cv::Free(std::exchange(killer, nullptr));
    }
    cv::Free(std::exchange(lock, nullptr));
  }
  TSafeCriticalSection* lock;
  TChannelKiller* killer = nullptr;
};

__attribute__((init_priority(310))) ChannelKillerUnit channelKillerUnit;

}  // namespace

// Ends when DispatchMessage returns false or a handler sets the stop flag. The flag is cleared on
// entry, so a lasting stop needs its own mark, such as quit_.
void TMusicEventList::DispatchUntilStop() {
  stopDispatch_ = false;
  while (!stopDispatch_ && DispatchMessage()) {
  }
}

TChannelKiller* GetChannelKiller() {
  TLockScope<TSafeCriticalSection> guard(channelKillerUnit.lock);
  if (!channelKillerUnit.killer) channelKillerUnit.killer = New<TChannelKiller>();
  return channelKillerUnit.killer;
}

TChannelKiller::TChannelKiller() {
  messageList_ = New<TMusicEventList>();
  messageList_->SetOnEvent(TThreadEventMethod::Of<&TChannelKiller::HandleMessage>(this));
  wakeEvent_ = New<TEvent>();
  started_.store(false);
  // The queue and the event must exist before this, since Execute uses them at once. If the start
  // fails, waiting for started_ would never end.
  if (!Start()) return;
  while (!started_.load()) Sleep(0);
}

void TChannelKiller::AddInstance(TMusicChannel* instance) {
  // Posting comes before signalling so that the woken thread finds the message; the other way
  // round it could wake, see an empty queue and go back to waiting.
  messageList_->Post(kAddMessage, New<TAddChannelData>(instance));
  wakeEvent_->Signal();
}

void TChannelKiller::HandleMessage(TRefObject*, uint32_t id, TRefObject* data, bool& handled) {
  handled = true;
  if (id == kQuitMessage) {
    quit_ = true;
    messageList_->SetStopDispatch(true);
  } else if (id == kAddMessage) {
    if (auto* add = dynamic_cast<TAddChannelData*>(data)) instances_->Add(add->Instance());
  }
}

void TChannelKiller::FinishExpired(bool all) {
  // Counting down keeps the remaining indices valid after a Delete.
  for (int32_t i = instances_->Count() - 1; i >= 0; --i) {
    auto* instance = static_cast<TMusicChannel*>(instances_->GetItem(i));
    if (!all && !instance->IsExpired()) continue;
    instances_->Delete(i);
    instance->Owner()->InstanceFinished(instance);
  }
}

void TChannelKiller::Execute() {
  quit_ = false;
  instances_ = New<TList>();
  started_.store(true);
  for (;;) {
    messageList_->DispatchUntilStop();
    if (quit_) break;
    if (instances_->Count() == 0) {
      wakeEvent_->WaitFor(kIdleWaitMs);
      // A signal that arrives just before this reset is lost, but its message is already queued
      // and the next pass dispatches it before waiting again.
      wakeEvent_->Reset();
      continue;
    }
    FinishExpired(false);
    Sleep(kCheckPeriodMs);
  }
  // Their channels wait for them; leaving them would hold those for ever.
  if (instances_->Count() > 0) {
    AudioTraceLog()->AddLine(kUnfinishedAtQuitText);
    FinishExpired(true);
  }
  cv::Free(std::exchange(instances_, nullptr));
}

// When the thread does not end in time, leftRunning_ makes Dispose keep the queue and the event.
void TChannelKiller::Shutdown() {
  messageList_->Post(kQuitMessage, nullptr);
  wakeEvent_->Signal();
  if (WaitForMs(kQuitWaitMs)) return;
  leftRunning_ = true;
  Kill();
}

void TChannelKiller::Dispose() {
  // The base class goes first, while the queue and the event still exist.
  TThread::Dispose();
  // A thread left running still reads its queue and its event.
  if (leftRunning_) return;
  cv::Free(std::exchange(messageList_, nullptr));
  cv::Free(std::exchange(wakeEvent_, nullptr));
}

}  // namespace cv
