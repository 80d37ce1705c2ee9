/*
 * Keeps an array of untyped pointers, and sorts and searches it through a sorter that works on
 * positions. The size of items_ is the capacity, count_ says how many slots are in use, and the
 * methods here keep the slots past it null. Adding goes through Grow, which raises count_ before
 * the caller fills the slot. Items are released only by the freeing methods; deleting or clearing
 * just forgets the pointers.
 */
#include "core/cvLists.h"

#include <utility>

#include "core/cvSort.h"
#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvLists";
constexpr int kSetItemLine = 307;
constexpr int kPutLine = 472;

void ReleaseItem(void* item) {
  // The pointer must have been a TRefObject pointer when it was stored as void*, because the cast
  // back adjusts no address.
  if (item) Release(static_cast<TRefObject*>(item));
}

}  // namespace

bool TList::Grow(int32_t n) {
  if (n <= 0) return false;
  int64_t newCount = int64_t(count_) + n;
  if (newCount >= kMaxListSize) return false;
  int64_t capacity = static_cast<int64_t>(items_.size());
  if (capacity < newCount) {
    // From empty the capacity runs 4, 8, 12, 28, 44, 60, 76, 152: small steps first, then
    // doubling.
    while (capacity < newCount) {
      if (capacity <= 64)
        capacity += capacity < 9 ? 4 : 16;
      else
        capacity *= 2;
    }
    items_.resize(static_cast<size_t>(capacity), nullptr);
  }
  count_ = static_cast<int32_t>(newCount);
  return true;
}

void TList::SetItem(int32_t index, void* item) {
  if (index < 0 || index >= count_) AssertFailure(u"", kUnit, kSetItemLine);
  items_[static_cast<size_t>(index)] = item;
}

void TList::Put(int32_t index, void* item) {
  if (index < 0) AssertFailure(u"", kUnit, kPutLine);
  // Writing past the end extends the list: with 2 items, Put at index 5 makes the count 6 and
  // leaves slots 2 to 4 null. Nothing is stored when Grow refuses.
  if (index >= count_ && !Grow(index + 1 - count_)) return;
  items_[static_cast<size_t>(index)] = item;
}

int32_t TList::Add(void* item) {
  if (!Grow(1)) return -1;
  items_[static_cast<size_t>(count_ - 1)] = item;
  return count_ - 1;
}

bool TList::Insert(int32_t index, void* item) {
  if (index < 0 || index > count_) return false;
  if (!Grow(1)) return false;
  // Grow has already counted the new slot, so the shift starts there and runs down; running up
  // would copy one item over all the later ones.
  for (int32_t k = count_ - 1; k > index; --k) items_[static_cast<size_t>(k)] = items_[static_cast<size_t>(k - 1)];
  items_[static_cast<size_t>(index)] = item;
  return true;
}

void TList::Delete(int32_t index) {
  if (index < 0 || index >= count_) return;
  for (int32_t k = index; k < count_ - 1; ++k) items_[static_cast<size_t>(k)] = items_[static_cast<size_t>(k + 1)];
  --count_;
  // A stale pointer left here would show up again when Put or SetCount extends the list over this
  // slot.
  items_[static_cast<size_t>(count_)] = nullptr;
}

void* TList::Extract(int32_t index) {
  void* item = GetItem(index);
  Delete(index);
  return item;
}

int32_t TList::IndexOf(const void* item) const {
  for (int32_t k = 0; k < count_; ++k)
    if (items_[static_cast<size_t>(k)] == item) return k;
  return -1;
}

int32_t TList::Remove(const void* item) {
  int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void TList::Exchange(int32_t i, int32_t j) {
  void* a = GetItem(i);
  void* b = GetItem(j);
  SetItem(i, b);
  SetItem(j, a);
}

void TList::SetCount(int32_t n) {
  if (n < 0 || n >= kMaxListSize || n == count_) return;
  if (n > count_) {
    if (static_cast<int32_t>(items_.size()) < n) items_.resize(static_cast<size_t>(n), nullptr);
  } else {
    for (int32_t k = n; k < count_; ++k) items_[static_cast<size_t>(k)] = nullptr;
  }
  count_ = n;
}

void TList::Clear() {
  std::vector<void*>().swap(items_);
  count_ = 0;
}

void TList::FreeItems() {
  for (int32_t k = 0; k < count_; ++k) ReleaseItem(items_[static_cast<size_t>(k)]);
  Clear();
}

void TList::FreeItemsDetached() {
  std::vector<void*> taken;
  // The list is empty before the first release, so code that a release runs finds no dying items
  // in it.
  taken.swap(items_);
  int32_t n = count_;
  count_ = 0;
  for (int32_t k = 0; k < n; ++k) ReleaseItem(taken[static_cast<size_t>(k)]);
}

void TList::SortByFunction(TCompareFunction compare) {
  TRef<TSorter>::Adopt(New<TListSorter>(this, compare))->SortRange(0, count_ - 1);
}

void TList::SortByMethod(const TCompareMethod& compare) {
  TRef<TSorter>::Adopt(New<TListSorter2>(this, compare))->SortRange(0, count_ - 1);
}

void TList::Dispose() {
  TRefObject::Dispose();
  Clear();
}

TList* ExtractAndFreeItems(TList*& list) {
  TList* held = list;
  // The caller's variable is null while the items are released and gets the list back whether or
  // not a release throws.
  list = nullptr;
  if (!held) return nullptr;
  try {
    held->FreeItems();
  } catch (...) {
    list = held;
    throw;
  }
  list = held;
  return held;
}

void TSorter::Sort() {
  int32_t n = GetCount();
  if (n >= 2) SortRange(0, n - 1);
}

void TSorter::SortRange(int32_t lo, int32_t hi) {
  // The smaller part is sorted by recursion and the larger by the loop, so
  // the stack stays bounded; the result is the same in either order.
  while (lo < hi) {
    int32_t i, j;
    PartitionAroundMiddle([this](int32_t a, int32_t b) { return Compare(a, b); },
                          [this](int32_t a, int32_t b) { Exchange(a, b); }, lo, hi, i, j);
    // If 0..9 splits into 0..2 and 3..9, the recursive call sorts 0..2 and the loop goes on with
    // 3..9.
    if (j - lo < hi - i) {
      if (lo < j) SortRange(lo, j);
      lo = i;
    } else {
      if (i < hi) SortRange(i, hi);
      hi = j;
    }
  }
}

bool TSorter::Find(const void* key, int32_t& index) { return FindInRange(key, 0, GetCount() - 1, index); }

// The range must already be sorted by the same comparison. index receives the match or the place
// to insert the key: among 10, 20, 30, 40, 50, a search for 35 compares with 30, narrows to
// positions 3..4, compares with 40 and answers false with index 3. Among equal items, the one
// found need not be the first.
bool TSorter::FindInRange(const void* key, int32_t lo, int32_t hi, int32_t& index) {
  for (;;) {
    int32_t n = hi - lo;
    if (n <= -1) {
      index = lo;
      return false;
    }
    if (n == 0) {
      int32_t r = CompareWithKey(key, lo);
      index = r > 0 ? lo + 1 : lo;
      return r == 0;
    }
    if (n == 1) {
      int32_t r = CompareWithKey(key, lo);
      if (r > 0) {
        r = CompareWithKey(key, hi);
        index = r > 0 ? hi + 1 : hi;
      } else {
        index = lo;
      }
      return r == 0;
    }
    int32_t mid = lo + n / 2;
    index = mid;
    int32_t r = CompareWithKey(key, mid);
    if (r == 0) return true;
    if (r < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
}

int32_t TListSorter::GetCount() { return list_->Count(); }
int32_t TListSorter::Compare(int32_t i, int32_t j) { return compare_(list_->GetItem(i), list_->GetItem(j)); }
// The key is passed first, so a positive result means it belongs after the item, which is how
// FindInRange reads the sign.
int32_t TListSorter::CompareWithKey(const void* key, int32_t i) {
  return compare_(const_cast<void*>(key), list_->GetItem(i));
}
void TListSorter::Exchange(int32_t i, int32_t j) { std::swap(list_->Items()[i], list_->Items()[j]); }

int32_t TListSorter2::GetCount() { return list_->Count(); }
int32_t TListSorter2::Compare(int32_t i, int32_t j) { return compare_(list_->GetItem(i), list_->GetItem(j)); }
int32_t TListSorter2::CompareWithKey(const void* key, int32_t i) {
  return compare_(const_cast<void*>(key), list_->GetItem(i));
}
void TListSorter2::Exchange(int32_t i, int32_t j) { std::swap(list_->Items()[i], list_->Items()[j]); }

}  // namespace cv
