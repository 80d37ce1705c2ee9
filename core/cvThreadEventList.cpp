/*
 * Passes messages from other threads to the one that dispatches them, through a queue guarded by
 * lock_. Post and Send append a TMessageItem and call Signal after leaving the lock.
 * DispatchMessage takes the oldest item out under the lock but runs its handlers outside it, so a
 * handler may post again. A sender sleeps on its item's event until the item was run or Close
 * dropped the queue. A null messages_ marks the closed state.
 */
#include "core/cvThreadEventList.h"

#include "winport/kernel32/kernel32_sync.h"

namespace cv {

namespace {

struct Locked {
  TSafeCriticalSection* lock;
  ~Locked() { lock->Leave(); }
};

}  // namespace

namespace cvThreadEventList {

void TMessageItem::Dispose() {
  cv::Free(std::exchange(data_, nullptr));
  cv::Free(std::exchange(done_, nullptr));
  TRefObject::Dispose();
}

}  // namespace cvThreadEventList

using cvThreadEventList::TMessageItem;

TThreadEventList::TThreadEventList() : TPostEventList(kBucketCount, kFirstId) {
  messages_ = New<TList>();
  lock_ = New<TSafeCriticalSection>();
}

bool TThreadEventList::IsClosed() {
  lock_->Enter();
  Locked guard{lock_};
  return messages_ == nullptr;
}

void TThreadEventList::Signal(bool) {
  if (wake_) wake_->Signal();
}

bool TThreadEventList::Post(uint32_t id, TRefObject* data) {
  {
    lock_->Enter();
    Locked guard{lock_};
    if (messages_) {
      messages_->Add(New<TMessageItem>(id, data, nullptr));
      // Marks the data as taken by the item; otherwise it is freed below, outside the lock.
      data = nullptr;
    }
  }
  if (data) {
    cv::Free(data);
    return false;
  }
  Signal(false);
  return true;
}

bool TThreadEventList::Send(uint32_t id, TRefObject* data) {
  TMessageItem* item = nullptr;
  TEvent* done = nullptr;
  {
    lock_->Enter();
    Locked guard{lock_};
    if (!messages_) return false;
    done = New<TEvent>();
    item = New<TMessageItem>(id, data, done);
    // Queue and sender hold one reference each, so the item and its event outlast whichever lets
    // go first.
    item->AddRef();
    messages_->Add(item);
  }
  Signal(true);
  done->WaitFor(INFINITE);
  bool delivered = item->ran_;
  // Cleared before the reference is dropped, so that the item's Dispose can't free data the caller
  // keeps.
  item->data_ = nullptr;
  item->Free();
  return delivered;
}

bool TThreadEventList::PopMessage(TMessageItem*& item) {
  lock_->Enter();
  Locked guard{lock_};
  item = messages_ && messages_->Count() > 0 ? static_cast<TMessageItem*>(messages_->Extract(0)) : nullptr;
  return item != nullptr;
}

void TThreadEventList::DispatchMessages() {
  while (DispatchMessage()) {
  }
}

bool TThreadEventList::DispatchMessage() {
  TMessageItem* item;
  if (!PopMessage(item)) return false;
  struct Finish {
    TMessageItem* item;
    // Runs on a handler's exception as well; ran_ is then still unset, so Send doesn't report
    // delivery.
    ~Finish() {
      if (item->done_) item->done_->Signal();
      item->Free();
    }
  } finish{item};
  CallEvent(this, item->eventId_, item->data_);
  item->ran_ = true;
  return true;
}

void TThreadEventList::CallEvent(TRefObject* sender, uint32_t id, TRefObject* data) {
  if (onEvent_.Assigned()) {
    bool handled = false;
    onEvent_(sender, id, data, handled);
    if (handled) return;
  }
  TPostEventList::CallEvent(sender, id, data);
}

void TThreadEventList::Close() {
  lock_->Enter();
  Locked guard{lock_};
  if (!messages_) return;
  for (int32_t i = 0; i < messages_->Count(); ++i) {
    auto* item = static_cast<TMessageItem*>(messages_->GetItem(i));
    if (item->done_) item->done_->Signal();
  }
  messages_->FreeItems();
  cv::Free(std::exchange(messages_, nullptr));
}

void TThreadEventList::Dispose() {
  Close();
  wake_.Reset();
  cv::Free(std::exchange(lock_, nullptr));
  TPostEventList::Dispose();
}

}  // namespace cv
