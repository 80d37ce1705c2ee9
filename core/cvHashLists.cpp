/*
 * Finds and adds keyed items: the hash modulo the bucket count picks a bucket, made on demand, and
 * its chain is searched from the oldest item. The last lookup, hit or miss, stays cached as key,
 * bucket and item, so adding a missing key reuses the bucket without hashing again. Items link
 * themselves in when constructed, and unlinking makes the owning list forget a cached item.
 */
#include "core/cvHashLists.h"

#include <algorithm>
#include <utility>

#include "core/cvHashUtils.h"
#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvHashLists";
constexpr int kLinkBucketLine = 133;
constexpr int kUnlinkBucketLine = 143;
constexpr int kOldestLine = 147;
constexpr int kNewestLine = 152;

}  // namespace

// Appends at the newest end. Duplicate keys are not checked here; FindOrAddEx looks the key up
// first.
TKeyItem::TKeyItem(THashItem* bucket, const std::u16string& key) : bucket_(bucket), key_(key) {
  if (!bucket_) AssertFailure(u"", kUnit, kLinkBucketLine);
  older_ = bucket_->newest_;
  if (older_)
    older_->newer_ = this;
  else
    bucket_->oldest_ = this;
  bucket_->newest_ = this;
  linked_ = true;
}

void TKeyItem::Unlink() {
  if (!linked_) return;
  if (!bucket_) AssertFailure(u"", kUnit, kUnlinkBucketLine);
  if (older_) {
    older_->newer_ = newer_;
  } else {
    if (bucket_->oldest_ != this) AssertFailure(u"", kUnit, kOldestLine);
    bucket_->oldest_ = newer_;
  }
  if (newer_) {
    newer_->older_ = older_;
  } else {
    if (bucket_->newest_ != this) AssertFailure(u"", kUnit, kNewestLine);
    bucket_->newest_ = older_;
  }
  // Otherwise the next lookup of this key would return the unlinked item from the cache.
  if (bucket_->owner_) bucket_->owner_->ForgetCached(this);
  older_ = nullptr;
  newer_ = nullptr;
  linked_ = false;
}

// After an explicit Unlink this second call returns at once, since linked_ is false.
void TKeyItem::BeforeDestruction() {
  Unlink();
  TList::BeforeDestruction();
}

void THashItem::Clear(bool freeValues) {
  while (TKeyItem* item = oldest_) {
    if (freeValues) item->FreeItems();
    // Unlink moves oldest_ to the next item, which is what ends the loop.
    item->Unlink();
    item->Free();
  }
}

void THashItem::Dispose() {
  Clear(false);
  TRefObject::Dispose();
}

THashList::THashList(int32_t bucketCount) : buckets_(static_cast<size_t>(std::max(bucketCount, 1)), nullptr) {}

void THashList::Dispose() {
  // The slot is emptied before the release. Dying items still call ForgetCached on this list, so
  // its members must be valid until the loop is done.
  for (size_t k = buckets_.size(); k-- > 0;) cv::Free(std::exchange(buckets_[k], nullptr));
  cachedBucket_ = nullptr;
  cachedItem_ = nullptr;
  TRefObject::Dispose();
}

uint32_t THashList::HashKey(const std::u16string& key) { return HashTextElfW(key); }

THashItem* THashList::GetBucket(uint32_t hash) {
  THashItem*& slot = buckets_[hash % buckets_.size()];
  if (!slot) slot = New<THashItem>(this);
  return slot;
}

TKeyItem* THashList::NewKeyItem(THashItem* bucket, const std::u16string& key) { return New<TKeyItem>(bucket, key); }

void THashList::ForgetCached(TKeyItem* item) {
  if (cachedItem_ != item) return;
  cachedItem_ = nullptr;
  cachedBucket_ = nullptr;
  cachedKey_.clear();
}

bool THashList::SameKey(const std::u16string& a, const std::u16string& b) { return a == b; }

TKeyItem* THashList::Lookup(const std::u16string& key) {
  // A set bucket marks the cache as valid; a nil item with it is a remembered miss. Keys are
  // compared exactly here even if a subclass's SameKey is looser: another spelling merely costs a
  // full search.
  if (cachedBucket_ && cachedKey_ == key) return cachedItem_;
  cachedKey_ = key;
  cachedBucket_ = GetBucket(HashKey(key));
  cachedItem_ = nullptr;
  for (TKeyItem* item = cachedBucket_->Oldest(); item; item = item->Newer())
    if (SameKey(item->Key(), key)) {
      cachedItem_ = item;
      break;
    }
  return cachedItem_;
}

bool THashList::Contains(const std::u16string& key) { return Lookup(key) != nullptr; }

TKeyItem* THashList::FindOrAdd(const std::u16string& key) {
  bool added;
  return FindOrAddEx(key, added);
}

TKeyItem* THashList::FindOrAddEx(const std::u16string& key, bool& added) {
  TKeyItem* item = Lookup(key);
  added = item == nullptr;
  if (added) {
    // Lookup has just left the bucket of this key in the cache. Storing the item turns the
    // remembered miss into a hit.
    item = NewKeyItem(cachedBucket_, key);
    cachedItem_ = item;
  }
  return item;
}

bool THashList::FindItem(const std::u16string& key, TKeyItem*& item) {
  item = Lookup(key);
  return item != nullptr;
}

bool THashList::Delete(const std::u16string& key) {
  TKeyItem* item = Lookup(key);
  if (!item) return false;
  // Unlinked first, so the item leaves the list now even if someone else still holds a reference.
  item->Unlink();
  item->Free();
  return true;
}

void THashList::ClearBuckets(bool freeValues) {
  for (size_t k = buckets_.size(); k-- > 0;)
    if (buckets_[k]) buckets_[k]->Clear(freeValues);
}

}  // namespace cv
