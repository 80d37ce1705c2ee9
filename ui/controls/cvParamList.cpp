/*
 * Stores name and value pairs in the order added and finds them by name, through a chained hash
 * index once there are enough. Add drops the index and the next long lookup rebuilds it.
 */
#include "ui/controls/cvParamList.h"

#include <algorithm>

#include "core/cvByteStringUtils.h"
#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvParamList";

// Subtracting one flips the lowest set bit and those below it: 8 & 7 is 0, but 6 & 5 is 4.
bool IsPowerOfTwoAboveOne(size_t n) { return n > 1 && (n & (n - 1)) == 0; }

}  // namespace

void TParamInfoList::Add(const std::u16string& name, int32_t value) {
  // The capacity doubles from 4, so the bucket count stays a power of two.
  if (static_cast<size_t>(ItemCount) == Items.capacity())
    Items.reserve(std::max(kFirstCapacity, Items.capacity() * 2));
  TParamInfo item;
  item.Name.SetUnicode(name);
  item.Value = value;
  Items.push_back(std::move(item));
  ++ItemCount;
  Index.clear();
}

void TParamInfoList::BuildIndex() {
  const size_t buckets = Items.capacity();
  CV_ASSERT(IsPowerOfTwoAboveOne(buckets), u"ParamList capacity must be a power of two", kUnit);
  Index.assign(std::max(buckets, Items.size()), {0, 0});
  // Going backwards leaves each chain in ascending order, so the first of two equal names wins, as
  // in the linear search. If items 0 and 5 share bucket 3, Index[3].first is 1, Index[0].second is
  // 6 and Index[5].second is 0, the end.
  for (int32_t i = ItemCount - 1; i >= 0; --i) {
    const size_t bucket = Items[static_cast<size_t>(i)].Name.HashText() & (buckets - 1);
    Index[static_cast<size_t>(i)].second = Index[bucket].first;
    Index[bucket].first = i + 1;
  }
}

int32_t TParamInfoList::IndexOf(std::u16string_view name, int32_t first, int32_t count) {
  if (ItemCount == 0) return -1;
  if (ItemCount < kHashFrom) {
    for (int32_t i = 0; i < ItemCount; ++i)
      if (Items[static_cast<size_t>(i)].Name.CompareText(name, first, count) == 0) return i;
    return -1;
  }
  if (Index.empty()) BuildIndex();
  const size_t buckets = Items.capacity();
  // This hash must agree with HashText for equal names, whatever their case, or the search walks
  // the wrong chain.
  const size_t bucket = HashTextUnicode(name, first, count) & (buckets - 1);
  for (int32_t n = Index[bucket].first; n > 0; n = Index[static_cast<size_t>(n - 1)].second)
    if (Items[static_cast<size_t>(n - 1)].Name.CompareText(name, first, count) == 0) return n - 1;
  return -1;
}

int32_t TParamInfoList::ValueOf(std::u16string_view name) {
  const int32_t i = IndexOf(name, 1, static_cast<int32_t>(name.size()));
  return i < 0 ? -1 : Items[static_cast<size_t>(i)].Value;
}

}  // namespace cv
