// THashList, the class for keyed objects: a fixed number of buckets, each a
// doubly linked chain of TKeyItem objects, with a one-entry lookup cache so
// that a lookup followed by the add of the missing key hashes once.
// Subclasses choose the item class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvLists.h"

namespace cv {

class THashItem;
class THashList;

// A key and, being a TList, a list of pointers: its values. It links itself
// into its bucket when made and unlinks itself at its last release.
class TKeyItem : public TList {
 public:
  TKeyItem(THashItem* bucket, const std::u16string& key);

  const std::u16string& Key() const { return key_; }
  THashItem* Bucket() const { return bucket_; }
  TKeyItem* Older() const { return older_; }
  TKeyItem* Newer() const { return newer_; }
  bool Linked() const { return linked_; }
  // Takes the item out of its bucket's chain; an unlinked item is left alone.
  void Unlink();

 protected:
  void BeforeDestruction() override;

 private:
  THashItem* bucket_;
  TKeyItem* older_;
  TKeyItem* newer_;
  std::u16string key_;
  bool linked_;

  friend class THashItem;
};

// One bucket: holds one reference to each of its items.
class THashItem : public TRefObject {
 public:
  explicit THashItem(THashList* owner) : owner_(owner) {}

  THashList* Owner() const { return owner_; }
  TKeyItem* Oldest() const { return oldest_; }
  TKeyItem* Newest() const { return newest_; }
  // Unlinks and releases every item, oldest first; freeValues first
  // releases each item's values.
  void Clear(bool freeValues);

 protected:
  void Dispose() override;

 private:
  THashList* owner_;
  TKeyItem* oldest_;
  TKeyItem* newest_;

  friend class TKeyItem;
};

class THashList : public TRefObject {
 public:
  // At least one bucket.
  explicit THashList(int32_t bucketCount);

  int32_t BucketCount() const { return static_cast<int32_t>(buckets_.size()); }

  virtual uint32_t HashKey(const std::u16string& key);
  // Created on first use.
  virtual THashItem* GetBucket(uint32_t hash);
  virtual TKeyItem* NewKeyItem(THashItem* bucket, const std::u16string& key);
  // Drops the lookup cache when it refers to item.
  virtual void ForgetCached(TKeyItem* item);
  virtual bool SameKey(const std::u16string& a, const std::u16string& b);
  virtual bool Contains(const std::u16string& key);
  virtual TKeyItem* FindOrAdd(const std::u16string& key);
  virtual TKeyItem* FindOrAddEx(const std::u16string& key, bool& added);
  virtual bool FindItem(const std::u16string& key, TKeyItem*& item);

  // True when an item was found, unlinked and released.
  bool Delete(const std::u16string& key);
  // Empties every bucket, last slot first; the buckets stay.
  void ClearBuckets(bool freeValues);

 protected:
  void Dispose() override;

 private:
  TKeyItem* Lookup(const std::u16string& key);

  std::vector<THashItem*> buckets_;
  std::u16string cachedKey_;
  THashItem* cachedBucket_;
  TKeyItem* cachedItem_;
};

}  // namespace cv
