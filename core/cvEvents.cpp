/*
 * Keeps subscriptions as records in one growable array per table, each record lying in two doubly
 * linked lists: the bucket of its event id and the chain of its handler, which may run through
 * several tables. Subscribing heads both lists; removing unhooks both and puts the slot on a free
 * list threaded through bucketNext. Notify walks the records of one id with a cursor held in the
 * table, which removal moves on, so handlers may change the table while being called. Bucket
 * heads, the cursor and the cached first record are stored as index + 1 with 0 for none, links as
 * plain indexes with -1.
 */
#include "core/cvEvents.h"

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvEvents";
constexpr int32_t kFreeId = -2147483647;
constexpr int32_t kFirstCapacity = 4;
constexpr int32_t kNone = -1;

bool SameLink(const TSubscriptionLink& a, TEvents* table, int32_t index) {
  return a.table == table && a.index == index;
}

}  // namespace

void TEventHandler::HandleEvent(TRefObject*, int32_t, void*) {}

// RemoveRecord moves first_ on to the next link, whichever table that is in, so the loop ends with
// an empty chain.
void TEventHandler::Dispose() {
  while (first_.table) first_.table->RemoveRecord(first_.index, true);
  TRefObject::Dispose();
}

TEvents::TEvents(TRefObject* owner, int32_t bucketCount)
    : owner_(owner), freeHead_(kNone), buckets_(static_cast<size_t>(bucketCount > 0 ? bucketCount : 1), 0) {}

TEvents::Record& TEvents::RecordAt(const TSubscriptionLink& link) {
  return link.table->items_[static_cast<size_t>(link.index)];
}

// Ids are non-negative; taken unsigned, any other value still names a bucket.
int32_t TEvents::BucketOf(int32_t id) const {
  return static_cast<int32_t>(static_cast<uint32_t>(id) % static_cast<uint32_t>(BucketCount()));
}

// Without a free slot the array doubles and the new slots are strung in rising order: growing from
// 4 to 8 links 4, 5, 6, 7 and hands out 4. The resize may move the records, so references to them
// do not survive this call.
int32_t TEvents::AllocateRecord() {
  if (freeHead_ < 0) {
    int32_t old = static_cast<int32_t>(items_.size());
    int32_t grown = old == 0 ? kFirstCapacity : old * 2;
    items_.resize(static_cast<size_t>(grown));
    for (int32_t i = old; i < grown; ++i) {
      items_[i].id = kFreeId;
      items_[i].bucketNext = i + 1 < grown ? i + 1 : kNone;
    }
    freeHead_ = old;
  }
  int32_t index = freeHead_;
  freeHead_ = items_[index].bucketNext;
  return index;
}

void TEvents::Subscribe(int32_t id, TEventHandler* handler) { SubscribeTagged(id, id, handler); }

void TEvents::SubscribeMany(const std::vector<int32_t>& ids, TEventHandler* handler) {
  for (int32_t id : ids) SubscribeTagged(id, id, handler);
}

void TEvents::SubscribeTagged(int32_t id, int32_t tag, TEventHandler* handler) {
  if (!handler) AssertFailure(u"", kUnit, __LINE__);
  int32_t index = AllocateRecord();
  int32_t bucket = BucketOf(id);
  Record& r = items_[index];
  r.id = id;
  r.tag = tag;
  r.handler = handler;
  r.bucketPrev = kNone;
  // An empty bucket holds 0, which becomes -1, the end of the chain.
  r.bucketNext = buckets_[bucket] - 1;
  if (r.bucketNext >= 0) items_[r.bucketNext].bucketPrev = index;
  buckets_[bucket] = index + 1;
  r.chainPrev = {nullptr, kNone};
  r.chainNext = handler->first_;
  if (r.chainNext.table) RecordAt(r.chainNext).chainPrev = {this, index};
  handler->first_ = {this, index};
  // The new record heads its id now; a cached first record of that id
  // would make Notify skip it.
  if (cachedId_ == id) cachedFirst_ = index + 1;
  HandlersChanged();
}

bool TEvents::Unsubscribe(int32_t id, TEventHandler* handler) {
  for (int32_t i = buckets_[BucketOf(id)] - 1; i >= 0; i = items_[i].bucketNext) {
    if (items_[i].id == id && items_[i].handler == handler) {
      RemoveRecord(i, true);
      return true;
    }
  }
  return false;
}

bool TEvents::UnsubscribeAll(TEventHandler* handler) {
  bool removed = false;
  TSubscriptionLink link = handler->first_;
  while (link.table) {
    // Read before the removal, which clears the record's links.
    TSubscriptionLink next = RecordAt(link).chainNext;
    if (link.table == this) {
      RemoveRecord(link.index, false);
      removed = true;
    }
    link = next;
  }
  // The removals above are silent; subclasses hear of them once, when the table is consistent
  // again.
  if (removed) HandlersChanged();
  return removed;
}

int32_t TEvents::FindFirst(int32_t id) {
  // Only a hit is served from the cache; an id without subscribers is searched again each time.
  if (cachedFirst_ > 0 && cachedId_ == id && items_[cachedFirst_ - 1].id == id) return cachedFirst_;
  int32_t found = 0;
  for (int32_t i = buckets_[BucketOf(id)] - 1; i >= 0; i = items_[i].bucketNext) {
    if (items_[i].id == id) {
      found = i + 1;
      break;
    }
  }
  cachedId_ = id;
  cachedFirst_ = found;
  return found;
}

int32_t TEvents::NextOfId(int32_t index) const {
  int32_t id = items_[index].id;
  for (int32_t i = items_[index].bucketNext; i >= 0; i = items_[i].bucketNext)
    if (items_[i].id == id) return i;
  return kNone;
}

void TEvents::RemoveRecord(int32_t index, bool announce) {
  if (cachedFirst_ == index + 1) cachedFirst_ = 0;
  // When the record due next in a running Notify goes away, the cursor moves to the following one
  // of that id, or to 0, which ends the walk. This must happen while the record's bucket links
  // still stand.
  if (notifyCursor_ == index + 1) notifyCursor_ = NextOfId(index) + 1;
  Record& r = items_[index];
  if (r.bucketPrev < 0) {
    int32_t bucket = BucketOf(r.id);
    if (buckets_[bucket] != index + 1) AssertFailure(u"", kUnit, __LINE__);
    buckets_[bucket] = r.bucketNext + 1;
  } else {
    items_[r.bucketPrev].bucketNext = r.bucketNext;
  }
  if (r.bucketNext >= 0) items_[r.bucketNext].bucketPrev = r.bucketPrev;
  TEventHandler* handler = r.handler;
  if (!r.chainPrev.table) {
    if (!SameLink(handler->first_, this, index)) AssertFailure(u"", kUnit, __LINE__);
    handler->first_ = r.chainNext;
  } else {
    RecordAt(r.chainPrev).chainNext = r.chainNext;
  }
  if (r.chainNext.table) RecordAt(r.chainNext).chainPrev = r.chainPrev;
  // The free mark lets Dispose skip the slot and makes a saved cursor or cached index on it fail
  // its id check.
  r.id = kFreeId;
  r.handler = nullptr;
  r.chainNext = {nullptr, kNone};
  r.chainPrev = {nullptr, kNone};
  r.bucketPrev = kNone;
  r.bucketNext = freeHead_;
  freeHead_ = index;
  if (announce) HandlersChanged();
}

bool TEvents::Notify(int32_t id, void* data) {
  if (!owner_) AssertFailure(u"", kUnit, __LINE__);
  int32_t first = FindFirst(id);
  if (first == 0) return false;
  // A handler may call Notify on the same table, which reuses the cursor. The outer cursor is put
  // back on leaving, also by an exception, provided its record still carries the same id;
  // otherwise 0 ends the outer walk.
  struct Restore {
    TEvents* table;
    int32_t savedCursor;
    int32_t savedId;
    bool referenced;
    ~Restore() {
      bool same = savedCursor > 0 && table->items_[savedCursor - 1].id == savedId;
      table->notifyCursor_ = same ? savedCursor : 0;
      // A handler may have released the table's last other owner.
      if (referenced) table->Free();
    }
  } restore{this, notifyCursor_, notifyCursor_ > 0 ? items_[notifyCursor_ - 1].id : 0, RefCount() > 0};
  if (restore.referenced) AddRef();
  for (int32_t current = first - 1; current >= 0; current = notifyCursor_ - 1) {
    // Moved on before the call, so the handler may remove its own record. Records subscribed
    // meanwhile are put at the bucket head, behind the walk, and are not called in this round.
    notifyCursor_ = NextOfId(current) + 1;
    const Record& r = items_[current];
    if (r.id == id) r.handler->HandleEvent(owner_, r.tag, data);
  }
  return true;
}

void TEvents::Dispose() {
  // Removing the records also takes them out of their handlers' chains, so no handler keeps a link
  // into this table.
  for (int32_t i = 0; i < static_cast<int32_t>(items_.size()); ++i)
    if (items_[i].id != kFreeId) RemoveRecord(i, false);
  TRefObject::Dispose();
}

}  // namespace cv
