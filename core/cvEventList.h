// Numbered event lists: handlers registered under 32-bit event ids and
// called synchronously, and the posting list of the main thread, which
// queues events with a data object from any thread and runs them there.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvEventUtils.h"
#include "core/cvMethod.h"

namespace cv {

// Handlers are called with the sender, the event id and the data object.
using TEventMethod = TMethod<void(TRefObject* sender, uint32_t id, TRefObject* data)>;

// The id that names no event (a timer without stop event).
constexpr uint32_t kNoEventId = 0xFFFFFFFFu;

class TCustomEventList : public TRefObject {
 public:
  virtual uint32_t NewEventId() = 0;
  virtual void Register(uint32_t id, const TEventMethod& handler) = 0;
  virtual void Unregister(uint32_t id, const TEventMethod& handler) = 0;
  virtual void CallEvent(TRefObject* sender, uint32_t id, TRefObject* data) = 0;
};

// One registration, at the head of its bucket's chain.
class TEventListItem : public TRefObject {
 public:
  TEventListItem(uint32_t id, const TEventMethod& handler, TEventListItem* next)
      : next_(next), id_(id), handler_(handler) {}

 private:
  friend class TEventList;
  TEventListItem* next_;
  uint32_t id_;
  TEventMethod handler_;
};

class TEventList : public TCustomEventList {
 public:
  static constexpr int32_t kMaxBuckets = 4096;

  // The bucket count is clamped to 1..4096; ids are handed out from firstId.
  TEventList(int32_t bucketCount, uint32_t firstId);

  // Returns firstId, firstId + 1, ... atomically.
  uint32_t NewEventId() override;
  // The newest registration goes to the head of its bucket.
  void Register(uint32_t id, const TEventMethod& handler) override;
  // Removes one registration whose id and handler both match.
  void Unregister(uint32_t id, const TEventMethod& handler) override;
  // Runs the handlers of id, the oldest registration first, without the lock.
  void CallEvent(TRefObject* sender, uint32_t id, TRefObject* data) override;
  // A fresh id with the handler registered under it.
  uint32_t AddEvent(const TEventMethod& handler);

  int32_t BucketCount() const { return bucketCount_; }
  // The length of the bucket array, which grows and shrinks with the
  // registrations of its last buckets.
  int32_t BucketArrayLength();

 protected:
  // Entered with the lock held; releases it before any handler runs.
  virtual void CallChain(TEventListItem* item, TRefObject* sender, uint32_t id, TRefObject* data);
  virtual TEventListItem* GetBucket(uint32_t id);
  virtual void SetBucket(uint32_t id, TEventListItem* item);
  virtual void Clear();
  void Dispose() override;

 private:
  size_t BucketIndex(uint32_t id) const { return id % static_cast<uint32_t>(bucketCount_); }

  std::vector<TEventListItem*> buckets_;
  TCriticalSection* lock_;
  int32_t bucketCount_;
  TInterlockedCounter* idCounter_;
};

class TPostEventList : public TEventList {
 public:
  using TEventList::TEventList;
  // The data object belongs to the list from this call on; false when the
  // event was refused (its data is then freed).
  virtual bool Post(uint32_t id, TRefObject* data) = 0;
  // Runs the handlers on the owner's thread and returns when they ran; the
  // caller keeps the data object. False when the event was not handled.
  virtual bool Send(uint32_t id, TRefObject* data) = 0;
};

class TEventItem;
class TPostEventListEx;

// Told with kind 1 before and kind 2 after each posted event that runs; the
// data object is the parameter.
class TEventNotifier : public TCallbackNotifyItem {
 public:
  TEventNotifier(TPostEventListEx* owner, TCallback callback);
  TPostEventListEx* Owner() const { return owner_; }

 protected:
  void Dispose() override;

 private:
  friend class TPostEventListEx;
  TPostEventListEx* owner_;
};

// The posting list of the main thread. A post queues (id, data) under a post
// number and asks the owner to run that number (SignalOwner); a send from
// another thread does the same and waits until it ran.
class TPostEventListEx : public TPostEventList {
 public:
  static constexpr int32_t kMaxPostNumber = 2147483647;

  TPostEventListEx(int32_t bucketCount, uint32_t firstId);

  bool Post(uint32_t id, TRefObject* data) override;
  bool Send(uint32_t id, TRefObject* data) override;
  // Runs the queued entry of that number; false when none has it.
  bool ProcessPosted(int32_t postNumber);
  // Runs the queued entries from the head until the queue is empty.
  void ProcessAll();
  bool HasQueued();

  virtual bool IsOwnerThread();
  // Wakes the owner so that it runs the entry of that number; false when
  // the owner can no longer be woken.
  virtual bool SignalOwner(int32_t postNumber) = 0;
  // True once the owner stopped taking work; the application answers it.
  virtual bool IsTerminated() { return false; }

  // The number the next entry gets (0 at creation).
  void SetPostCounter(int32_t next);

 protected:
  // Releases a sender still waiting and frees the queued entries unrun.
  void Dispose() override;

 private:
  friend class TEventNotifier;
  int32_t Enqueue(TEventItem* item, bool urgent);
  // Takes the entry out of the queue; nil when it is not queued.
  TEventItem* Unlink(int32_t postNumber);

  TCriticalSection* queueLock_;
  TSafeCriticalSection* sendLock_;
  TEvent* doneEvent_;
  int32_t postCounter_;
  TEventItem* head_;
  TEventItem* tail_;
  TNotifyItem* notifiers_;
};

// The posting list through which every thread reaches the main thread: the
// application object while it exists, nil before and after.
TPostEventListEx* GetApplicationEvents();
void SetApplicationEvents(TPostEventListEx* list);

}  // namespace cv
