// TList, the growable array of pointers that holds the children, events
// and items of nearly every object; TSorter, the abstract sortable and
// searchable sequence; and the two sorters that sort a TList by a compare
// function or a compare method.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/SysObj.h"

namespace cv {

class TList : public TRefObject {
 public:
  // The count stays below this limit.
  static constexpr int32_t kMaxListSize = 0x7FFFFFF;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }

  // nil outside 0 .. Count - 1.
  void* GetItem(int32_t index) const {
    return static_cast<uint32_t>(index) < static_cast<uint32_t>(count_) ? items_[static_cast<size_t>(index)] : nullptr;
  }
  void* First() const { return GetItem(0); }
  void* Last() const { return GetItem(count_ - 1); }
  // Stores into an existing slot; outside the list fails an assertion.
  void SetItem(int32_t index, void* item);
  // Stores at any non-negative index, growing the list to reach it.
  virtual void Put(int32_t index, void* item);

  // The new index, or -1 when the list cannot grow.
  int32_t Add(void* item);
  bool Insert(int32_t index, void* item);
  void Delete(int32_t index);
  void* Extract(int32_t index);
  int32_t IndexOf(const void* item) const;
  int32_t Remove(const void* item);
  void Exchange(int32_t i, int32_t j);
  void SetCount(int32_t n);
  void Clear();

  // The first item that is a T or derives from it.
  template <class T>
  bool FindByClass(int32_t& index) const {
    for (index = 0; index < count_; ++index)
      if (auto* obj = static_cast<TRefObject*>(items_[static_cast<size_t>(index)]))
        if (dynamic_cast<T*>(obj)) return true;
    return false;
  }

  // Releases every item (they must be TRefObject descendants) while the
  // list still holds them, then empties the list.
  void FreeItems();
  // Empties the list first, then releases the items it held.
  void FreeItemsDetached();

  using TCompareFunction = int32_t (*)(void* a, void* b);
  using TCompareMethod = std::function<int32_t(void* a, void* b)>;
  void SortByFunction(TCompareFunction compare);
  void SortByMethod(const TCompareMethod& compare);

  // Direct access to the slots, for sorters.
  void** Items() { return items_.data(); }

 protected:
  void Dispose() override;

 private:
  bool Grow(int32_t n);

  std::vector<void*> items_;
  int32_t count_ = 0;
};

// With the list held in an owner's variable: the variable reads nil while
// the items are released, and gets the (now empty) list back afterwards.
TList* ExtractAndFreeItems(TList*& list);

class TSorter : public TRefObject {
 public:
  virtual int32_t GetCount() = 0;
  virtual int32_t Compare(int32_t i, int32_t j) = 0;
  virtual int32_t CompareWithKey(const void* key, int32_t i) = 0;
  virtual void Exchange(int32_t i, int32_t j) = 0;
  virtual void Sort();
  virtual void SortRange(int32_t lo, int32_t hi);
  // True when an element equal to the key was met; index is then its
  // position, else the position at which the key would be inserted.
  virtual bool Find(const void* key, int32_t& index);
  virtual bool FindInRange(const void* key, int32_t lo, int32_t hi, int32_t& index);
};

class TListSorter : public TSorter {
 public:
  TListSorter(TList* list, TList::TCompareFunction compare) : list_(list), compare_(compare) {}
  int32_t GetCount() override;
  int32_t Compare(int32_t i, int32_t j) override;
  int32_t CompareWithKey(const void* key, int32_t i) override;
  void Exchange(int32_t i, int32_t j) override;

 private:
  TList* list_;
  TList::TCompareFunction compare_;
};

class TListSorter2 : public TSorter {
 public:
  TListSorter2(TList* list, TList::TCompareMethod compare) : list_(list), compare_(std::move(compare)) {}
  int32_t GetCount() override;
  int32_t Compare(int32_t i, int32_t j) override;
  int32_t CompareWithKey(const void* key, int32_t i) override;
  void Exchange(int32_t i, int32_t j) override;

 private:
  TList* list_;
  TList::TCompareMethod compare_;
};

}  // namespace cv
