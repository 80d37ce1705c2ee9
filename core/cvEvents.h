// Event subscription tables: for each event id the handlers that want to
// hear about it, called newest first. A handler remembers all its
// subscriptions, and a table may change while it notifies.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"

namespace cv {

class TEvents;

// A place in a subscription table: nil table for none.
struct TSubscriptionLink {
  TEvents* table;
  int32_t index;
};

class TEventHandler : public TRefObject {
 public:
  virtual void HandleEvent(TRefObject* owner, int32_t tag, void* data);
  const TSubscriptionLink& FirstSubscription() const { return first_; }

 protected:
  // Removes every subscription from its table.
  void Dispose() override;

 private:
  friend class TEvents;
  TSubscriptionLink first_;
};

class TEvents : public TRefObject {
 public:
  // Forms use 16 buckets.
  TEvents(TRefObject* owner, int32_t bucketCount);

  void Subscribe(int32_t id, TEventHandler* handler);
  void SubscribeMany(const std::vector<int32_t>& ids, TEventHandler* handler);
  // The same handler subscribed twice is called twice.
  void SubscribeTagged(int32_t id, int32_t tag, TEventHandler* handler);
  // Removes the newest subscription of id with this handler.
  bool Unsubscribe(int32_t id, TEventHandler* handler);
  bool UnsubscribeAll(TEventHandler* handler);
  // Calls the subscribers of id, newest first; false when it has none.
  bool Notify(int32_t id, void* data);

  TRefObject* Owner() const { return owner_; }
  int32_t BucketCount() const { return static_cast<int32_t>(buckets_.size()); }

 protected:
  // Called after subscriptions were added or removed.
  virtual void HandlersChanged() {}
  void Dispose() override;

 private:
  friend class TEventHandler;

  struct Record {
    int32_t id;
    int32_t tag;
    TEventHandler* handler;
    int32_t bucketNext;
    int32_t bucketPrev;
    TSubscriptionLink chainNext;
    TSubscriptionLink chainPrev;
  };

  int32_t BucketOf(int32_t id) const;
  int32_t AllocateRecord();
  // Index + 1 of the first record of id, 0 for none.
  int32_t FindFirst(int32_t id);
  // The next record of the same id after index in its bucket, or -1.
  int32_t NextOfId(int32_t index) const;
  void RemoveRecord(int32_t index, bool announce);
  static Record& RecordAt(const TSubscriptionLink& link);

  TRefObject* owner_;
  std::vector<Record> items_;
  int32_t freeHead_;
  std::vector<int32_t> buckets_;
  int32_t notifyCursor_;
  int32_t cachedId_;
  int32_t cachedFirst_;
};

}  // namespace cv
