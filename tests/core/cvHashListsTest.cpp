/*
 * Checks the string-keyed hash list, its buckets and its memory of the last lookup. A key is
 * hashed into a bucket, where items are linked from oldest to newest, and repeating the same key
 * needs no new hash. Deleting must therefore both unlink the item and forget the remembered
 * lookup.
 */
#include "core/cvHashLists.h"

#include <gtest/gtest.h>

#include <string>

namespace cv {
namespace {

// Counts the hashes it makes.
class TCountingList : public THashList {
 public:
  using THashList::THashList;
  uint32_t HashKey(const std::u16string& key) override {
    // Counting here shows whether a lookup was answered from the remembered key.
    ++hashes;
    return THashList::HashKey(key);
  }
  int hashes = 0;
};

// Frees the list at the end of the scope, also when a failed assertion leaves the test early.
struct Holder {
  TCountingList* list;
  explicit Holder(int32_t buckets) : list(New<TCountingList>(buckets)) {}
  ~Holder() { list->Free(); }
  TCountingList* operator->() { return list; }
};

TEST(HashList, LookupThenAddHashesOnce) {
  Holder h(251);
  TKeyItem* item = nullptr;
  EXPECT_FALSE(h->FindItem(u"slide", item));
  EXPECT_EQ(item, nullptr);
  bool added = false;
  TKeyItem* made = h->FindOrAddEx(u"slide", added);
  EXPECT_TRUE(added);
  // The failed FindItem has already hashed the key, and the add reuses that hash and bucket.
  EXPECT_EQ(h->hashes, 1);
  EXPECT_TRUE(h->Contains(u"slide"));
  EXPECT_EQ(h->FindOrAddEx(u"slide", added), made);
  EXPECT_FALSE(added);
  EXPECT_EQ(h->hashes, 1);
  EXPECT_FALSE(h->Contains(u"Slide"));
  EXPECT_EQ(made->Key(), u"slide");
}

TEST(HashList, BucketsByHash) {
  Holder one(0);
  // A request for 0 buckets is raised to 1, so "a" and "b" must share one.
  EXPECT_EQ(one->BucketCount(), 1);
  TKeyItem* a = one->FindOrAdd(u"a");
  TKeyItem* b = one->FindOrAdd(u"b");
  EXPECT_EQ(a->Bucket(), b->Bucket());
  EXPECT_EQ(a->Bucket()->Oldest(), a);
  EXPECT_EQ(a->Bucket()->Newest(), b);

  Holder many(251);
  // "\u00FB" has the ELF hash 251, "\u00FA" 250.
  EXPECT_EQ(many->GetBucket(251), many->GetBucket(0));
  EXPECT_NE(many->GetBucket(250), many->GetBucket(0));
  // The hash of a single character is its value, and 251 mod 251 is 0.
  EXPECT_EQ(many->FindOrAdd(u"\u00FB")->Bucket(), many->GetBucket(0));
  EXPECT_EQ(many->FindOrAdd(u"\u00FA")->Bucket(), many->GetBucket(250));
}

TEST(HashList, DeleteUnlinksAndDropsTheCache) {
  Holder h(1);
  TKeyItem* a = h->FindOrAdd(u"a");
  TKeyItem* b = h->FindOrAdd(u"b");
  TKeyItem* c = h->FindOrAdd(u"c");
  // The extra reference keeps b alive after Delete, so that its links can still be inspected.
  b->AddRef();
  // Makes b the remembered lookup just before it is deleted; a stale memory would make the
  // Contains below return true.
  EXPECT_TRUE(h->Contains(u"b"));
  EXPECT_TRUE(h->Delete(u"b"));
  EXPECT_FALSE(b->Linked());
  EXPECT_EQ(a->Newer(), c);
  EXPECT_EQ(c->Older(), a);
  EXPECT_FALSE(h->Contains(u"b"));
  EXPECT_FALSE(h->Delete(u"b"));
  b->Free();
  EXPECT_TRUE(h->Delete(u"a"));
  EXPECT_EQ(c->Bucket()->Oldest(), c);
  EXPECT_TRUE(h->Contains(u"c"));
}

TEST(HashList, ClearBucketsFreesValues) {
  Holder h(7);
  TKeyItem* item = h->FindOrAdd(u"x");
  auto* value = New<TList>();
  value->AddRef();
  item->Add(value);
  h->ClearBuckets(true);
  // The test and the item each held a reference; clearing with true releases the item's and leaves
  // the test's.
  EXPECT_EQ(value->RefCount(), 1);
  EXPECT_FALSE(h->Contains(u"x"));
  value->Free();
}

}  // namespace
}  // namespace cv
