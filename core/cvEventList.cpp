/*
 * Keeps handlers in buckets of chained registrations keyed by event id, and carries events from
 * other threads to the owner thread through a queue of numbered entries. Post and Send enqueue an
 * entry and signal the owner with its number; ProcessPosted unlinks the entry by that number, runs
 * the notifiers around the handlers and wakes the sender of a sent entry. One lock guards the
 * buckets, a second the queue, and a third admits one sender at a time because senders share a
 * single done event.
 */
#include "core/cvEventList.h"

#include <algorithm>

#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_sync.h"
#include "core/cxThreads2.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvEventList";
constexpr const char16_t* kNotifierNotFound = u"AppPostman: Notifier not found";

std::atomic<TPostEventListEx*> applicationEvents{nullptr};

// Leaves a lock the caller has already entered, so Enter must come right before the guard is
// built.
struct Locked {
  TCriticalSection* lock;
  ~Locked() { lock->Leave(); }
};

}  // namespace

// One queued event. A sent entry carries the sender's done event and the
// place of its result; its data stays with the sender.
class TEventItem : public TRefObject {
 public:
  TEventItem(uint32_t id, TRefObject* data, TEvent* done, bool* delivered)
      : eventId(id), data(data), done(done), delivered(delivered) {}

  int32_t postNumber = 0;
  uint32_t eventId;
  TRefObject* data;
  TEvent* done;
  bool* delivered;
  TEventItem* next = nullptr;

 protected:
  void Dispose() override {
    // Paths that finish a sent entry clear data first, so this frees the data of posted entries
    // alone.
    cv::Free(std::exchange(data, nullptr));
    TRefObject::Dispose();
  }
};

TPostEventListEx* GetApplicationEvents() { return applicationEvents.load(); }

void SetApplicationEvents(TPostEventListEx* list) { applicationEvents.store(list); }

TEventList::TEventList(int32_t bucketCount, uint32_t firstId) {
  bucketCount_ = std::clamp(bucketCount, 1, kMaxBuckets);
  lock_ = New<TCriticalSection>();
  idCounter_ = New<TInterlockedCounter>(static_cast<int32_t>(firstId));
}

uint32_t TEventList::NewEventId() { return static_cast<uint32_t>(idCounter_->Increment()) - 1u; }

TEventListItem* TEventList::GetBucket(uint32_t id) {
  size_t index = BucketIndex(id);
  return index < buckets_.size() ? buckets_[index] : nullptr;
}

void TEventList::SetBucket(uint32_t id, TEventListItem* item) {
  size_t index = BucketIndex(id);
  if (index >= buckets_.size()) buckets_.resize(index + 1, nullptr);
  buckets_[index] = item;
}

int32_t TEventList::BucketArrayLength() {
  lock_->Enter();
  Locked guard{lock_};
  return static_cast<int32_t>(buckets_.size());
}

void TEventList::Register(uint32_t id, const TEventMethod& handler) {
  lock_->Enter();
  Locked guard{lock_};
  SetBucket(id, New<TEventListItem>(id, handler, GetBucket(id)));
}

uint32_t TEventList::AddEvent(const TEventMethod& handler) {
  uint32_t id = NewEventId();
  Register(id, handler);
  return id;
}

void TEventList::Unregister(uint32_t id, const TEventMethod& handler) {
  lock_->Enter();
  Locked guard{lock_};
  TEventListItem* previous = nullptr;
  for (TEventListItem* item = GetBucket(id); item; previous = item, item = item->next_) {
    // Ids that share a bucket share its chain, hence the id test. The newest matching registration
    // goes; an older duplicate stays for another call.
    if (item->id_ != id || !(item->handler_ == handler)) continue;
    if (previous) {
      previous->next_ = item->next_;
    } else if (!item->next_ && BucketIndex(id) + 1 == buckets_.size()) {
      buckets_.pop_back();
    } else {
      SetBucket(id, item->next_);
    }
    item->Free();
    return;
  }
}

void TEventList::CallEvent(TRefObject* sender, uint32_t id, TRefObject* data) {
  // The bucket must be read under the lock, which CallChain leaves once it has collected its
  // matches.
  lock_->Enter();
  CallChain(GetBucket(id), sender, id, data);
}

void TEventList::CallChain(TEventListItem* item, TRefObject* sender, uint32_t id, TRefObject* data) {
  // The chain holds the newest registration first; each match is referenced
  // under the lock so that it survives an unregistration while its handler
  // may still run, and the handlers are called oldest first without the lock.
  std::vector<TEventListItem*> matches;
  // Declared ahead of the locked block so that the references are dropped after the handlers have
  // run, also when one throws.
  struct Released {
    std::vector<TEventListItem*>& items;
    ~Released() {
      for (TEventListItem* item : items) item->Free();
    }
  } released{matches};
  {
    Locked guard{lock_};
    for (; item; item = item->next_) {
      if (item->id_ != id) continue;
      item->AddRef();
      matches.push_back(item);
    }
  }
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    // A count of 1 is our own reference: the item was unregistered meanwhile.
    if ((*it)->RefCount() > 1) (*it)->handler_(sender, id, data);
  }
}

void TEventList::Clear() {
  lock_->Enter();
  Locked guard{lock_};
  for (TEventListItem* first : buckets_) {
    while (first) {
      TEventListItem* next = first->next_;
      first->Free();
      first = next;
    }
  }
  buckets_.clear();
}

void TEventList::Dispose() {
  // Clear enters lock_, so it must run before the lock is freed.
  Clear();
  cv::Free(std::exchange(lock_, nullptr));
  cv::Free(std::exchange(idCounter_, nullptr));
  TCustomEventList::Dispose();
}

TEventNotifier::TEventNotifier(TPostEventListEx* owner, TCallback callback)
    : TCallbackNotifyItem(std::move(callback)), owner_(owner) {
  LinkNotifyItem(this, owner_->notifiers_);
}

void TEventNotifier::Dispose() {
  if (owner_ && !UnlinkNotifyItem(this, owner_->notifiers_)) AssertFailure(kNotifierNotFound, kUnit, __LINE__);
  owner_ = nullptr;
  TCallbackNotifyItem::Dispose();
}

TPostEventListEx::TPostEventListEx(int32_t bucketCount, uint32_t firstId) : TPostEventList(bucketCount, firstId) {
  queueLock_ = New<TCriticalSection>();
  sendLock_ = New<TSafeCriticalSection>();
  doneEvent_ = New<TEvent>();
}

bool TPostEventListEx::IsOwnerThread() { return IsMainThread(); }

void TPostEventListEx::SetPostCounter(int32_t next) {
  queueLock_->Enter();
  Locked guard{queueLock_};
  postCounter_ = next;
}

bool TPostEventListEx::HasQueued() {
  queueLock_->Enter();
  Locked guard{queueLock_};
  return head_ != nullptr;
}

int32_t TPostEventListEx::Enqueue(TEventItem* item, bool urgent) {
  queueLock_->Enter();
  Locked guard{queueLock_};
  // Numbers are dealt under the queue lock and wrap from kMaxPostNumber to 0; Unlink takes the
  // first entry whose number matches.
  item->postNumber = postCounter_;
  postCounter_ = postCounter_ == kMaxPostNumber ? 0 : postCounter_ + 1;
  // Urgent entries go to the front: with A and B queued, an urgent C gives C, A, B.
  if (urgent) {
    item->next = head_;
    head_ = item;
    if (!tail_) tail_ = item;
  } else {
    if (tail_) tail_->next = item;
    else head_ = item;
    tail_ = item;
  }
  return item->postNumber;
}

TEventItem* TPostEventListEx::Unlink(int32_t postNumber) {
  queueLock_->Enter();
  Locked guard{queueLock_};
  TEventItem* previous = nullptr;
  for (TEventItem* item = head_; item; previous = item, item = item->next) {
    if (item->postNumber != postNumber) continue;
    (previous ? previous->next : head_) = item->next;
    // Becomes null when the sole entry goes, in step with head_.
    if (tail_ == item) tail_ = previous;
    item->next = nullptr;
    return item;
  }
  return nullptr;
}

// The entry takes over data, on failure too: a refused entry releases it, so the caller must not
// free it after false.
bool TPostEventListEx::Post(uint32_t id, TRefObject* data) {
  int32_t number = Enqueue(New<TEventItem>(id, data, nullptr, nullptr), false);
  if (SignalOwner(number)) return true;
  // The owner may have run the entry already (a drain at shutdown); only an
  // entry still queued was refused.
  TEventItem* refused = Unlink(number);
  if (!refused) return true;
  refused->Free();
  return false;
}

bool TPostEventListEx::Send(uint32_t id, TRefObject* data) {
  // Queueing here would make the owner wait for itself. This path skips the notifiers and lets a
  // handler's exception reach the caller.
  if (IsOwnerThread()) {
    CallEvent(this, id, data);
    return true;
  }
  // The sender holds its own references on the lock and the event, so that
  // a list disposed while it waits releases it without leaving it on freed
  // objects.
  TRef<TSafeCriticalSection> sendLock(sendLock_);
  sendLock->Enter();
  struct Leave {
    TSafeCriticalSection* lock;
    ~Leave() { lock->Leave(); }
  } leave{sendLock.Get()};
  TRef<TEvent> done(doneEvent_);
  // Must precede the enqueue: a reset afterwards could wipe out a signal already given and leave
  // the wait hanging.
  done->Reset();
  bool delivered = false;
  int32_t number = Enqueue(New<TEventItem>(id, data, done.Get(), &delivered), true);
  // A refusal with the entry already gone means that it was taken from the queue meanwhile, so the
  // wait below still gets its signal.
  if (!SignalOwner(number)) {
    if (TEventItem* refused = Unlink(number)) {
      // The data stays with the sender, so the refused entry must not free it.
      refused->data = nullptr;
      refused->Free();
      return false;
    }
  }
  done->WaitFor(INFINITE);
  // Still false when a handler threw or the list was disposed before the entry ran.
  return delivered;
}

bool TPostEventListEx::ProcessPosted(int32_t postNumber) {
  // Unlinking decides who runs the entry: a second call with the same number finds nothing and
  // returns false.
  TEventItem* item = Unlink(postNumber);
  if (!item) return false;
  struct Finish {
    TEventItem* item;
    ~Finish() {
      if (item->done) {
        item->data = nullptr;
        TEvent* done = item->done;
        item->Free();
        // Signalled last, when handlers and notifiers are through and the entry is freed: the
        // sender may return at once, and its delivered flag and data may go with it.
        done->Signal();
      } else {
        item->Free();
      }
    }
  } finish{item};
  NotifyChain(notifiers_, 1, item->data);
  try {
    CallEvent(this, item->eventId, item->data);
    if (item->delivered) *item->delivered = true;
  } catch (...) {
    // Handlers of posted events report through their own channels; one
    // that raises must not stop the owner's message loop.
  }
  NotifyChain(notifiers_, 2, item->data);
  return true;
}

void TPostEventListEx::ProcessAll() {
  for (;;) {
    int32_t number;
    {
      queueLock_->Enter();
      Locked guard{queueLock_};
      if (!head_) return;
      // The number is copied out and the lock left before the entry runs, so handlers can post;
      // entries they add are run by this same loop, which ends when the queue is empty.
      number = head_->postNumber;
    }
    if (!ProcessPosted(number)) AssertFailure(u"ProcessAll: queued entry not found", kUnit, __LINE__);
  }
}

void TPostEventListEx::Dispose() {
  TEventItem* queued;
  {
    queueLock_->Enter();
    Locked guard{queueLock_};
    // The queue is detached under the lock and released outside it, so event data is not disposed
    // with the lock held.
    queued = std::exchange(head_, nullptr);
    tail_ = nullptr;
  }
  while (queued) {
    TEventItem* next = queued->next;
    if (TEvent* done = queued->done) {
      queued->data = nullptr;
      queued->Free();
      done->Signal();
    } else {
      queued->Free();
    }
    queued = next;
  }
  // A released sender leaves the send lock before it returns; taking it
  // here waits for that.
  sendLock_->Enter();
  cv::Free(std::exchange(doneEvent_, nullptr));
  sendLock_->Leave();
  cv::Free(std::exchange(sendLock_, nullptr));
  cv::Free(std::exchange(queueLock_, nullptr));
  for (TNotifyItem* item = std::exchange(notifiers_, nullptr); item;) {
    TNotifyItem* next = item->Next();
    // Notifiers are not freed here; with owner_ cleared, their own later disposal skips unlinking
    // from a list that is gone.
    if (auto* notifier = dynamic_cast<TEventNotifier*>(item)) notifier->owner_ = nullptr;
    item = next;
  }
  TPostEventList::Dispose();
}

}  // namespace cv
