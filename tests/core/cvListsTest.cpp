/*
 * Exercises the pointer list, its sorts and the sorter base class. Most list tests store small
 * integers disguised as pointers, so nothing is allocated for the items, and freeing the list does
 * not touch them. Items that are real objects are released through FreeItems or
 * ExtractAndFreeItems, and they log their disposal so that order and timing can be compared.
 */
#include "core/cvLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/cxExceptions.h"

namespace cv {
namespace {

// The result is never dereferenced, only turned back by V. P(0) is a null pointer and looks the
// same as an empty slot.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t V(void* p) { return reinterpret_cast<intptr_t>(p); }

// Frees the list when the scope ends, also when a failed ASSERT leaves the test early.
struct ListHolder {
  TList* list = New<TList>();
  ~ListHolder() { list->Free(); }
  TList* operator->() { return list; }
};

TEST(List, OutOfRangeReadsGiveNil) {
  ListHolder l;
  EXPECT_EQ(l->First(), nullptr);
  EXPECT_EQ(l->Last(), nullptr);
  l->Add(P(1));
  l->Add(P(2));
  EXPECT_EQ(l->GetItem(-1), nullptr);
  EXPECT_EQ(l->GetItem(2), nullptr);
  EXPECT_EQ(V(l->First()), 1);
  EXPECT_EQ(V(l->Last()), 2);
  EXPECT_EQ(l->Extract(5), nullptr);
  l->Delete(l->Count());
  EXPECT_EQ(l->Count(), 2);
}

TEST(List, GrowthSequence) {
  ListHolder l;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 320; ++i) {
    int32_t before = l->Capacity();
    l->Add(P(i + 1));
    if (l->Capacity() != before) capacities.push_back(l->Capacity());
  }
  // The steps are 4 up to 12, then 16 up to 76, then doubling. SetCount allocates exactly what is
  // asked, so the list further down grows from 10 by 16 to 26.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 152, 304, 608}));

  ListHolder m;
  for (int i = 0; i < 13; ++i) m->Add(P(i));
  EXPECT_EQ(m->Capacity(), 28);

  ListHolder n;
  n->SetCount(10);
  EXPECT_EQ(n->Capacity(), 10);
  n->Add(P(1));
  EXPECT_EQ(n->Capacity(), 26);
}

TEST(List, PutGrowsWithNilSlots) {
  ListHolder l;
  // Put beyond the end extends the list to index + 1 and fills the gap with null, whereas SetItem
  // needs an existing index and asserts at 6, the count.
  l->Put(5, P(9));
  EXPECT_EQ(l->Count(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l->GetItem(i), nullptr);
  EXPECT_EQ(V(l->GetItem(5)), 9);
  try {
    l->Put(-1, P(1));
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.UnitName(), u"cvLists");
    // The assertion carries the unit name and a line number, and both are part of the expected
    // result.
    EXPECT_EQ(e.Line(), 472);
  }
  try {
    l->SetItem(6, P(1));
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Line(), 307);
  }
  EXPECT_THROW(l->Exchange(0, 6), EAssertionFailed);
}

TEST(List, DeletedSlotsReadNilWhenExposedAgain) {
  ListHolder l;
  for (int i = 1; i <= 4; ++i) l->Add(P(i));
  l->Delete(1);
  EXPECT_EQ(l->Count(), 3);
  EXPECT_EQ(V(l->GetItem(1)), 3);
  // After the delete the list holds 1, 3, 4. Growing it back exposes the fourth slot, which would
  // still show 4 if the delete had not cleared it.
  l->SetCount(4);
  EXPECT_EQ(l->GetItem(3), nullptr);
  l->SetCount(1);
  l->SetCount(4);
  EXPECT_EQ(l->GetItem(1), nullptr);
  EXPECT_EQ(l->GetItem(2), nullptr);
  l->SetCount(-1);
  EXPECT_EQ(l->Count(), 4);
}

TEST(List, InsertRemoveIndexOf) {
  ListHolder l;
  EXPECT_TRUE(l->Insert(0, P(2)));
  EXPECT_TRUE(l->Insert(0, P(1)));
  EXPECT_TRUE(l->Insert(2, P(1)));
  EXPECT_FALSE(l->Insert(4, P(5)));
  EXPECT_FALSE(l->Insert(-1, P(5)));
  EXPECT_EQ(l->IndexOf(P(1)), 0);
  // The list is 1, 2, 1 here. Remove drops only the first match and returns the index it had,
  // leaving 2, 1.
  EXPECT_EQ(l->Remove(P(1)), 0);
  EXPECT_EQ(l->Count(), 2);
  EXPECT_EQ(V(l->GetItem(0)), 2);
  EXPECT_EQ(V(l->GetItem(1)), 1);
  EXPECT_EQ(l->Remove(P(7)), -1);
  l->Clear();
  EXPECT_EQ(l->Capacity(), 0);
}

class TItem : public TRefObject {
 public:
  TItem(std::vector<int>* log, int id, TList** watched = nullptr) : log_(log), id_(id), watched_(watched) {}

 protected:
  void Dispose() override {
    // Logs the negative id if the watched list pointer is null at this moment, which lets a test
    // see the owner's state during disposal.
    log_->push_back(watched_ && *watched_ == nullptr ? -id_ : id_);
    TRefObject::Dispose();
  }

 private:
  std::vector<int>* log_;
  int id_;
  TList** watched_;
};

class TOther : public TItem {
 public:
  using TItem::TItem;
};

TEST(List, FreeItemsAndFindByClass) {
  std::vector<int> log;
  ListHolder l;
  l->Add(New<TItem>(&log, 1));
  l->Add(nullptr);
  l->Add(New<TOther>(&log, 2));
  int32_t index = -1;
  EXPECT_TRUE(l->FindByClass<TOther>(index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(l->FindByClass<TItem>(index));
  EXPECT_EQ(index, 0);
  // The null entry is skipped, and a failed search leaves index at Count, here 3, not at -1.
  EXPECT_FALSE(l->FindByClass<TList>(index));
  EXPECT_EQ(index, 3);
  l->FreeItems();
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
  EXPECT_EQ(l->Count(), 0);
}

TEST(List, ExtractAndFreeItemsHidesTheList) {
  std::vector<int> log;
  TList* owner = New<TList>();
  owner->Add(New<TItem>(&log, 1, &owner));
  owner->Add(New<TItem>(&log, 2, &owner));
  TList* back = ExtractAndFreeItems(owner);
  EXPECT_EQ(back, owner);
  // Both ids are negative, so the owner variable was null while the items were disposed.
  // Afterwards it points to the same list again, now empty.
  EXPECT_EQ(log, (std::vector<int>{-1, -2}));
  EXPECT_EQ(owner->Count(), 0);
  owner->Free();
}

int CompareInts(void* a, void* b) {
  intptr_t x = V(a), y = V(b);
  // Compares instead of subtracting, since a difference of two intptr_t values may not fit the int
  // result.
  return x < y ? -1 : x > y ? 1 : 0;
}

TEST(List, SortsAgreeWithStdSort) {
  std::mt19937 rng(7);
  for (int size : {0, 1, 2, 3, 17, 100, 1000}) {
    // A range of 3 makes most values repeat in the larger lists, while the wide one makes repeats
    // rare.
    for (int range : {3, 1000000}) {
      ListHolder byFunction, byMethod;
      std::vector<intptr_t> expected;
      std::uniform_int_distribution<int> dist(1, range);
      for (int i = 0; i < size; ++i) {
        intptr_t v = dist(rng);
        expected.push_back(v);
        byFunction->Add(P(v));
        byMethod->Add(P(v));
      }
      std::sort(expected.begin(), expected.end());
      byFunction->SortByFunction(&CompareInts);
      int calls = 0;
      byMethod->SortByMethod([&](void* a, void* b) {
        ++calls;
        return CompareInts(a, b);
      });
      for (int i = 0; i < size; ++i) {
        ASSERT_EQ(V(byFunction->GetItem(i)), expected[i]);
        ASSERT_EQ(V(byMethod->GetItem(i)), expected[i]);
      }
    }
  }
}

class TIntSorter : public TSorter {
 public:
  explicit TIntSorter(std::vector<int> v) : v_(std::move(v)) {}
  int32_t GetCount() override { return static_cast<int32_t>(v_.size()); }
  int32_t Compare(int32_t i, int32_t j) override { return (v_[i] > v_[j]) - (v_[i] < v_[j]); }
  // The sign tells where the key lies relative to element i: key 5 against 3 gives 1, so the
  // search goes on to the right.
  int32_t CompareWithKey(const void* key, int32_t i) override {
    int k = *static_cast<const int*>(key);
    return (k > v_[i]) - (k < v_[i]);
  }
  void Exchange(int32_t i, int32_t j) override { std::swap(v_[i], v_[j]); }
  std::vector<int> v_;
};

TEST(Sorter, FindGivesTheInsertPosition) {
  auto* empty = New<TIntSorter>(std::vector<int>{});
  int32_t index = -1;
  int key = 5;
  EXPECT_FALSE(empty->Find(&key, index));
  EXPECT_EQ(index, 0);
  empty->Free();

  auto* s = New<TIntSorter>(std::vector<int>{9, 1, 5, 3, 7, 11});
  s->Sort();
  EXPECT_EQ(s->v_, (std::vector<int>{1, 3, 5, 7, 9, 11}));
  for (int k = 0; k <= 12; ++k) {
    bool found = s->Find(&k, index);
    // Find needs sorted data and gives the first position whose value is not below the key, found
    // or not: 6 is missing and yields 3, and 12 yields 6, one past the end.
    auto lower = std::lower_bound(s->v_.begin(), s->v_.end(), k) - s->v_.begin();
    EXPECT_EQ(found, k % 2 == 1 && k <= 11) << k;
    EXPECT_EQ(index, lower) << k;
  }
  s->Free();
}

TEST(Sorter, DeepInputsDoNotExhaustTheStack) {
  // A sequence that makes the middle-pivot quicksort split off one element
  // at a time; the bounded recursion must still sort it.
  const int n = 200000;
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i % 2 ? i : n - i;
  auto* s = New<TIntSorter>(v);
  s->Sort();
  EXPECT_TRUE(std::is_sorted(s->v_.begin(), s->v_.end()));
  s->Free();
}

}  // namespace
}  // namespace cv
